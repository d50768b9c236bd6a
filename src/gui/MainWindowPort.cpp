/*
 * Carries window operations from any thread to the GUI thread and back. Text arrives as GBK and is
 * turned into a QString on the caller's thread before the hop. Most methods run their work through
 * GuiThreadRunner::RunOnGuiThread and first check the QPointer to the window, since the window may
 * already be gone. Row operations go straight to ReportListModel, and QueuedClear makes a pending
 * clear finish before any later read or append. Shutdown starts from the window's closing signal
 * or the destructor, and it also closes any message boxes still open.
 */
#include "gui/MainWindowPort.h"

#include "base/WindowDefinition.h"
#include "base/WindowScale.h"
#include "gui/Controls.h"
#include "gui/GuiText.h"
#include "gui/MainWindow.h"
#include "gui/Picture.h"
#include "gui/ReportListModel.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTextCursor>

#include <algorithm>
#include <atomic>

namespace kv::gui {

namespace {

QString FromUtf8(std::string_view utf8)
{
    // The explicit length lets a view with no terminating zero be converted.
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

} // namespace

// Wraps one named rich edit box. Its own cursor records the range that the next ApplyFormat call
// formats.
class MainWindowPort::RichEditAdapter final : public RichEditPort
{
public:
    RichEditAdapter(GuiThreadRunner& runner, RichEditBox& box, QString name)
        : m_runner(runner)
        , m_box(&box)
        , m_name(std::move(name))
        , m_selection(box.document())
    {
    }

    const QString& name() const { return m_name; }

    // Replacing the text invalidates the old range, so the cursor is rebuilt with no selection. A
    // later ApplyFormat without a Select then sets the box's current format.
    void SetPlainText(std::string_view gbk) override
    {
        const QString text = FromGbk(gbk);
        m_runner.RunOnGuiThread([&] {
            if (!m_box)
                return;
            m_box->setSingleLineText(text);
            m_selection = QTextCursor(m_box->document());
        });
    }

    // The selection formats are applied to is kept apart from the one the user sees and makes.
    void Select(int start, int length) override
    {
        m_runner.RunOnGuiThread([&] {
            if (!m_box)
                return;
            // characterCount includes the closing paragraph separator, so end is the last cursor
            // position. For "abc", end is 3: Select(1, 10) selects 1..3, Select(2, -1) selects
            // 2..3, and Select(5, 2) leaves an empty range at 3.
            const int end = static_cast<int>(m_box->document()->characterCount()) - 1;
            const int from = std::clamp(start, 0, end);
            const int to = std::clamp(length < 0 ? end : from + length, from, end);
            m_selection = QTextCursor(m_box->document());
            m_selection.setPosition(from);
            m_selection.setPosition(to, QTextCursor::KeepAnchor);
        });
    }

    void ApplyFormat(const CharFormat& format) override
    {
        // Weight, italics, underline and strike-out are all set, so the applied format leaves the
        // text plain whatever it was before.
        QTextCharFormat chars;
        chars.setFontFamilies({FromUtf8(format.face)});
        chars.setFontPointSize(format.pointSize);
        // Bits above the low 24 are dropped, and fromRgb gives an opaque colour from the rest.
        chars.setForeground(QColor::fromRgb(static_cast<QRgb>(format.rgb & 0xFFFFFFu)));
        chars.setVerticalAlignment(QTextCharFormat::AlignNormal);
        chars.setFontWeight(QFont::Normal);
        chars.setFontItalic(false);
        chars.setFontUnderline(false);
        chars.setFontStrikeOut(false);
        m_runner.RunOnGuiThread([&] {
            if (!m_box)
                return;
            // Text sizes follow the window's scale too.
            if (const auto* window = qobject_cast<const MainWindow*>(m_box->window()))
                chars.setFontPointSize(format.pointSize * window->scale() / static_cast<double>(kDefinitionScale));
            if (m_selection.hasSelection())
                m_selection.setCharFormat(chars);
            else
                m_box->setCurrentCharFormat(chars);
        });
    }

private:
    GuiThreadRunner& m_runner;
    // Becomes null if the box is destroyed, which is why every GUI-thread step checks it first.
    QPointer<RichEditBox> m_box;
    QString m_name;
    QTextCursor m_selection; // GUI thread
};

MainWindowPort::MainWindowPort(MainWindow& window)
    : m_window(&window)
    , m_model(window.reportModel())
{
    // One adapter is made for each name, and window.richEdit is dereferenced, so every name must
    // resolve to an existing box.
    for (const char* name : kRichEditNames) {
        const QString objectName = QString::fromUtf8(name);
        m_richEdits.push_back(std::make_unique<RichEditAdapter>(m_runner, *window.richEdit(objectName), objectName));
    }
    // The window is the context object, so the handler runs on the GUI thread when the window
    // starts closing.
    m_closing = QObject::connect(&window, &MainWindow::closing, &window, [this] { BeginShutdown(); });
}

MainWindowPort::~MainWindowPort()
{
    // Disconnected first, so a closing signal emitted later cannot reach a port that is being
    // destroyed.
    QObject::disconnect(m_closing);
    BeginShutdown();
}

void MainWindowPort::BeginShutdown()
{
    m_runner.BeginShutdown(); // also releases a caller waiting on its message box
    // Message boxes are touched only on the GUI thread. From another thread, only the runner is
    // shut down.
    if (m_runner.OnGuiThread())
        CloseOpenMessages();
}

void MainWindowPort::CloseOpenMessages()
{
    for (const QPointer<QMessageBox>& box : m_openMessages) {
        if (box) {
            // Disconnected before done(0), so its finished handler does not run. The box is then
            // deleted at once rather than left to WA_DeleteOnClose.
            box->disconnect();
            box->done(0);
            delete box.data();
        }
    }
    m_openMessages.clear();
}

std::string MainWindowPort::Caption()
{
    // Stays empty when the window is gone or the call does not run.
    std::string caption;
    m_runner.RunOnGuiThread([&] {
        if (m_window)
            caption = ToGbk(m_window->caption());
    });
    return caption;
}

void MainWindowPort::SetCaption(std::string_view gbk)
{
    const QString caption = FromGbk(gbk);
    m_runner.RunOnGuiThread([&] {
        if (m_window)
            m_window->setCaption(caption);
    });
}

void MainWindowPort::FocusMainWindow()
{
    m_runner.RunOnGuiThread([&] {
        if (!m_window)
            return;
        m_window->activateWindow();
        // The list keeps the focus Enter or a double click left there, so the keys go on choosing rows.
        if (QApplication::focusWidget() != &m_window->reportList())
            m_window->setFocus(Qt::OtherFocusReason);
    });
}

void MainWindowPort::Post(std::function<void()> work)
{
    m_runner.Post(std::move(work));
}

void MainWindowPort::ShowMessage(std::string_view gbkText, std::string_view gbkTitle)
{
    const QString text = FromGbk(gbkText);
    const QString title = FromGbk(gbkTitle);
    // The box is opened without a nested event loop, so the GUI thread goes on as before; the caller
    // waits here until the user closes it or the window closes.
    auto closed = std::make_shared<std::atomic<bool>>(false);
    const bool opened = m_runner.RunOnGuiThread([&] {
        if (m_runner.ShuttingDown())
            return;
        // No owner: the window's skin does not reach the box.
        auto* box = new QMessageBox(QMessageBox::NoIcon, EscapeWindowTitle(title), text, QMessageBox::NoButton);
        // When the user closes the box it is freed, and its QPointer in m_openMessages reads null.
        box->setAttribute(Qt::WA_DeleteOnClose);
        // The text is shown literally, never read as rich text.
        box->setTextFormat(Qt::PlainText);
        QPushButton* ok = box->addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
        box->setDefaultButton(ok);
        // Escape acts as the one button, so it closes the box as well.
        box->setEscapeButton(ok);
        box->setWindowModality(Qt::ApplicationModal);
        QObject::connect(box, &QDialog::finished, box, [this, closed] {
            closed->store(true);
            m_runner.Wake();
        });
        // Drops the null pointers left by boxes already freed, so the list does not grow with each
        // message.
        std::erase(m_openMessages, QPointer<QMessageBox>());
        m_openMessages.emplace_back(box);
        box->open();
    });
    // A caller off the GUI thread blocks until the finished handler sets the flag and wakes the
    // runner.
    if (opened && !m_runner.OnGuiThread())
        m_runner.WaitUntil([&] { return closed->load(); });
}

void MainWindowPort::SetUpdateButtonEnabled(bool enabled)
{
    m_runner.RunOnGuiThread([&] {
        if (m_window)
            m_window->updateButton().setEnabled(enabled);
    });
}

void MainWindowPort::ClearRows()
{
    // Returns without waiting. The clear runs later on the GUI thread.
    m_clear.Queue(m_runner, [model = &m_model] { model->clearRows(); });
}

int MainWindowPort::RowCount()
{
    // A clear that is still queued runs first. So ClearRows followed by RowCount gives 0, plus any
    // rows appended after the clear.
    m_clear.Await(m_runner);
    return m_model.committedRowCount();
}

int MainWindowPort::AppendRow(ListRow row)
{
    m_clear.Await(m_runner);
    const int index = m_model.appendRow(std::move(row));
    // Only the first append off the GUI thread since the last announcement posts anything. If 300
    // rows come quickly, one announceSoon starts the timer, and the rows appended before it fires
    // join the same insertion.
    if (m_model.claimAnnouncement())
        m_runner.Post([&model = m_model] { model.announceSoon(); });
    return index;
}

int MainWindowPort::AppendRows(std::vector<ListRow> rows)
{
    m_clear.Await(m_runner);
    const int first = m_model.appendRows(std::move(rows));
    if (m_model.claimAnnouncement())
        m_runner.Post([&model = m_model] { model.announceCommittedRows(); });
    return first;
}

int MainWindowPort::CurrentRow()
{
    // Stays -1 when the window is gone.
    int row = -1;
    m_runner.RunOnGuiThread([&] {
        if (m_window)
            row = m_window->currentRow();
    });
    return row;
}

std::string MainWindowPort::CellText(int row, int column)
{
    m_clear.Await(m_runner);
    return m_model.cellText(row, column);
}

void MainWindowPort::SetControlText(std::string_view objectName, std::string_view gbk)
{
    const QString name = FromUtf8(objectName);
    const QString text = FromGbk(gbk);
    m_runner.RunOnGuiThread([&] {
        if (m_window)
            m_window->setControlCaption(name, text);
    });
}

void MainWindowPort::SetPicture(std::string_view objectName, std::string_view imageBytes)
{
    SetPictureIf(objectName, imageBytes, [] { return true; });
}

void MainWindowPort::SetPictureIf(std::string_view objectName, std::string_view imageBytes,
                                  const std::function<bool()>& stillWanted)
{
    // Decoded here, on the caller's thread: a large picture never holds up the window's own.
    const QString name = FromUtf8(objectName);
    QSize size;
    // First round trip: only the box's size is read on the GUI thread.
    m_runner.RunOnGuiThread([&] {
        if (PictureBox* box = m_window ? m_window->pictureBox(name) : nullptr)
            size = box->pictureSize();
    });
    // An empty size, from a missing box or a box with no area, skips decoding. An existing box
    // then receives an empty Picture.
    Picture picture = size.isEmpty() ? Picture() : DecodePicture(imageBytes, size);
    m_runner.RunOnGuiThread([&] {
        // stillWanted is checked on the GUI thread after decoding, so a picture that is no longer
        // wanted is dropped rather than shown.
        if (!m_window || !stillWanted())
            return;
        if (PictureBox* box = m_window->pictureBox(name))
            box->setPicture(std::move(picture));
    });
}

RichEditPort* MainWindowPort::RichEdit(std::string_view objectName)
{
    const QString name = FromUtf8(objectName);
    // A linear search by name. The returned pointer is owned by the port and gives null for an
    // unknown name.
    for (const auto& edit : m_richEdits) {
        if (edit->name() == name)
            return edit.get();
    }
    return nullptr;
}

} // namespace kv::gui
