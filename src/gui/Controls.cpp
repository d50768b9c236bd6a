/*
 * Qt widget subclasses tuned to act as the window's fixed controls. ReportListView is a read-only
 * row list that asks for opening on Enter or double-click and shows its selection only while
 * focused. RichEditBox is a one-line text box that drops line breaks and hides its selection while
 * unfocused. GroupBox draws its caption literally. PictureBox cycles animated frames on one
 * single-shot timer. WrappingButton word-wraps its caption.
 */
#include "gui/Controls.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QRegularExpression>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimer>

#include <algorithm>

namespace kv::gui {

namespace {

// Cuts at the first CR, LF, line separator or paragraph separator, so "ab\r\ncd" gives "ab". Text
// without a break is returned whole.
QString FirstLine(const QString& text)
{
    const qsizetype end = text.indexOf(QRegularExpression(QStringLiteral("[\r\n\u2029\u2028]")));
    return end < 0 ? text : text.left(end);
}

} // namespace

ReportListView::ReportListView(QWidget* parent)
    : QTableView(parent)
{
    setSelectionBehavior(SelectRows);
    setSelectionMode(SingleSelection);
    setEditTriggers(NoEditTriggers);
    setSortingEnabled(false);
    setShowGrid(true);
    setFrameShape(QFrame::NoFrame);
    setTabKeyNavigation(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setDragEnabled(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    setFocusPolicy(Qt::StrongFocus);

    QHeaderView* header = horizontalHeader();
    header->setSectionsMovable(false);
    header->setSectionsClickable(true); // pressed look only: nothing is connected to a click
    header->setHighlightSections(false);
    header->setSortIndicatorShown(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setStretchLastSection(false);

    QHeaderView* rows = verticalHeader();
    // The vertical header is hidden, so rows show no numbers and keep a fixed height.
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);

    // White base and black text are fixed, whatever the desktop theme. The list starts with its
    // selection invisible, since it has no focus yet.
    QPalette colours = palette();
    colours.setColor(QPalette::Base, Qt::white);
    colours.setColor(QPalette::Text, Qt::black);
    setPalette(colours);
    showSelection(false);
}

// When hidden, Highlight takes the list's own Base colour and the text stays black, so selected
// rows look like the others. When shown, both Active and Inactive use the application's active
// highlight colours.
void ReportListView::showSelection(bool shown)
{
    QPalette colours = palette();
    const QPalette normal = QApplication::palette(this);
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        colours.setColor(group, QPalette::Highlight,
                         shown ? normal.color(QPalette::Active, QPalette::Highlight) : colours.color(QPalette::Base));
        colours.setColor(group, QPalette::HighlightedText,
                         shown ? normal.color(QPalette::Active, QPalette::HighlightedText) : QColor(Qt::black));
    }
    setPalette(colours);
}

void ReportListView::focusInEvent(QFocusEvent* event)
{
    showSelection(true);
    QTableView::focusInEvent(event);
}

void ReportListView::focusOutEvent(QFocusEvent* event)
{
    showSelection(false);
    QTableView::focusOutEvent(event);
}

void ReportListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The base handler runs first, so the clicked row is current before openRequested is emitted.
    QTableView::mouseDoubleClickEvent(event);
    emit openRequested();
}

void ReportListView::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter selects the current row if it is not already selected, consumes the key and asks for
    // opening. Without a current index, Enter goes to QTableView.
    if (enter && currentIndex().isValid()) {
        if (!selectionModel()->isRowSelected(currentIndex().row()))
            selectRow(currentIndex().row());
        event->accept();
        emit openRequested();
        return;
    }
    QTableView::keyPressEvent(event);
}

RichEditBox::RichEditBox(QWidget* parent)
    : QTextEdit(parent)
{
    // Pasted or dropped text arrives as plain text only. Tab moves the focus on instead of being
    // typed.
    setAcceptRichText(false);
    setLineWrapMode(NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setTabChangesFocus(true);
    setContextMenuPolicy(Qt::NoContextMenu);
    setReadOnly(false);
    document()->setDocumentMargin(1);
}

void RichEditBox::setSingleLineText(const QString& text)
{
    // The saved selection is dropped, so a later focus-in does not reapply it to the new text.
    m_hiddenAnchor = m_hiddenPosition = -1;
    setPlainText(FirstLine(text));
}

void RichEditBox::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept(); // one line only, and the focus stays
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void RichEditBox::insertFromMimeData(const QMimeData* source)
{
    // Only the first line of a paste or drop is inserted; a source without text inserts nothing.
    if (source && source->hasText())
        textCursor().insertText(FirstLine(source->text()));
}

void RichEditBox::focusInEvent(QFocusEvent* event)
{
    QTextEdit::focusInEvent(event);
    // The selection is restored only on keyboard or programmatic focus, since a mouse click places
    // its own cursor. Positions are clamped to the text's end: a saved 10 in a 5-character text
    // becomes 5.
    if (m_hiddenAnchor >= 0 && event->reason() != Qt::MouseFocusReason) {
        QTextCursor cursor = textCursor();
        const int end = static_cast<int>(document()->characterCount()) - 1;
        cursor.setPosition(std::min(m_hiddenAnchor, end));
        cursor.setPosition(std::min(m_hiddenPosition, end), QTextCursor::KeepAnchor);
        setTextCursor(cursor);
    }
    m_hiddenAnchor = m_hiddenPosition = -1;
}

void RichEditBox::focusOutEvent(QFocusEvent* event)
{
    QTextCursor cursor = textCursor();
    // Losing focus to a popup keeps the selection visible. Any other focus loss saves anchor and
    // position, then clears the visible selection.
    if (event->reason() != Qt::PopupFocusReason && cursor.hasSelection()) {
        m_hiddenAnchor = cursor.anchor();
        m_hiddenPosition = cursor.position();
        cursor.clearSelection();
        setTextCursor(cursor);
    }
    QTextEdit::focusOutEvent(event);
}

GroupBox::GroupBox(const QString& caption, QWidget* parent)
    : QGroupBox(parent)
{
    setCaption(caption);
}

void GroupBox::setCaption(const QString& caption)
{
    QString title = caption;
    // Each "&" is doubled so it is drawn literally: "A&B" becomes "A&&B" and no shortcut letter is
    // marked.
    setTitle(title.replace(QLatin1Char('&'), QStringLiteral("&&"))); // no keyboard shortcut
}

QString GroupBox::caption() const
{
    // A title's "&" marks the shortcut letter and is not drawn; "&&" draws one "&".
    const QString marked = title();
    QString drawn;
    // Reverses the doubling: "A&&B" gives "A&B" and "&x" gives "x". A trailing lone "&" is kept.
    for (qsizetype i = 0; i < marked.size(); ++i) {
        if (marked[i] == QLatin1Char('&') && i + 1 < marked.size())
            ++i;
        drawn += marked[i];
    }
    return drawn;
}

TextLabel::TextLabel(QWidget* parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
}

PictureBox::PictureBox(QWidget* parent)
    : QLabel(parent)
{
    // The box border is drawn in WindowText, set to black below, and the picture is stretched to
    // fill the frame.
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setScaledContents(true);
    setTextFormat(Qt::PlainText);
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, Qt::black); // the border line
    setPalette(colours);
}

QSize PictureBox::pictureSize() const
{
    // Returns the area inside the frame; setImageBytes passes this size to DecodePicture.
    return contentsRect().size();
}

bool PictureBox::hasPicture() const
{
    return !pixmap().isNull();
}

void PictureBox::setPicture(Picture picture)
{
    // The timer is stopped first, so a pending tick cannot step through the new picture from the
    // old frame index.
    if (m_frameTimer)
        m_frameTimer->stop();
    m_picture = std::move(picture);
    m_shownFrame = 0;
    if (m_picture.empty())
        clear();
    else
        showFrame(0);
    emit pictureChanged();
}

void PictureBox::setImageBytes(const QByteArray& bytes)
{
    setPicture(
        DecodePicture(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), pictureSize()));
}

void PictureBox::showFrame(std::size_t index)
{
    m_shownFrame = index;
    setPixmap(QPixmap::fromImage(m_picture.frames[index]));
    // A single frame needs no timer. For more frames, one timer is created on first use and
    // restarted with this frame's delay; with 3 frames, the tick after frame 2 shows frame 0.
    if (m_picture.frames.size() < 2)
        return;
    if (!m_frameTimer) {
        m_frameTimer = new QTimer(this);
        m_frameTimer->setSingleShot(true);
        connect(m_frameTimer, &QTimer::timeout, this,
                [this] { showFrame((m_shownFrame + 1) % m_picture.frames.size()); });
    }
    m_frameTimer->start(m_picture.delaysMs[index]);
}

WrappingButton::WrappingButton(QWidget* parent)
    : QPushButton(parent)
{
    // Not a default button, so Enter elsewhere in the window does not press it.
    setAutoDefault(false);
    setDefault(false);
}

void WrappingButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString caption = option.text;
    // The style draws the button with no text, then the caption is drawn centred and word-wrapped
    // in the contents area. When the button is disabled, the text colour comes from the Disabled
    // group.
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);

    const QRect area = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    painter.setPen(palette().color(group, QPalette::ButtonText));
    painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, caption);
}

} // namespace kv::gui
