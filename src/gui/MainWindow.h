#pragma once

#include <QHash>
#include <QWidget>

#include <array>
#include <functional>

class QPushButton;
class QScreen;

namespace kv::gui {

class PictureBox;
class ReportListModel;
class ReportListView;
class RichEditBox;

// The program's one window, built from its definition (base/WindowDefinition.h). Every control carries its
// defined name as objectName and can be found by it. GUI thread only; other threads go through
// MainWindowPort.
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    // `onCreated` runs once, when the window and all its controls exist and before it is shown.
    explicit MainWindow(const std::function<void(MainWindow&)>& onCreated = {});
    ~MainWindow() override;

    QWidget* control(const QString& name) const;
    ReportListModel& reportModel() const { return *m_model; }
    ReportListView& reportList() const { return *m_list; }
    QPushButton& updateButton() const { return *m_button; }
    RichEditBox* richEdit(const QString& name) const;
    PictureBox* pictureBox(const QString& name) const;

    // The caption as text; "[*]" and "&" in it are shown as they are.
    QString caption() const;
    void setCaption(const QString& caption);
    // Caption of a label or group box; false for another name.
    bool setControlCaption(const QString& name, const QString& text);
    // First selected row of the list, or -1.
    int currentRow() const;

    // Click of 按钮1 and double click in 超级列表框1; nothing happens without a handler.
    void setUpdateHandler(std::function<void()> handler);
    void setDetailHandler(std::function<void()> handler);
    // 按钮1 going down (mouse or space bar), before the click it may become.
    void setUpdatePressedHandler(std::function<void()> handler);

    // The scale the window is shown at (base/WindowScale.h), over Qt's own scaling: as defined, or the
    // largest scale at which the window fits the screen's available area.
    int scale() const { return m_scale; }
    // Pixels of the definition at the window's scale.
    int scaled(int pixels) const;
    // Sizes the window, its controls, fonts and pictures for that screen.
    void fitToScreen(const QScreen* screen);

    // Shows the window with its outer frame centred on the screen's available area.
    void showCentred();

signals:
    // The window is about to close: background calls into it must stop waiting from now on.
    void closing();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // A logo box and the label with its team's name.
    struct Logo
    {
        PictureBox* box = nullptr;
        QString teamLabel;
        QString side;
    };

    void buildControls();
    void placeControls();
    void chainTabStops();
    void describeLogo(const Logo& logo);

    QHash<QString, QWidget*> m_controls;
    ReportListModel* m_model = nullptr;
    ReportListView* m_list = nullptr;
    QPushButton* m_button = nullptr;
    std::array<Logo, 2> m_logos;
    int m_scale = 0;
    std::function<void()> m_updateHandler;
    std::function<void()> m_updatePressedHandler;
    std::function<void()> m_detailHandler;
};

// Maps the face "宋体" of the rich-edit boxes to the installed CJK face. Idempotent.
void InstallFontSubstitutes();

} // namespace kv::gui
