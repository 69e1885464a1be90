/*
 * Builds the fixed-size about window from positions and sizes in the units Twips converts to
 * pixels: a version line, the project name, two links to the documentation file and an OK button.
 * DocumentationPath chooses which README the links name when the window is built. Clicking a link
 * goes through openLink, which checks again that the file exists and then opens it with the
 * process-wide opener set by setUrlOpener, or with the desktop when that opener is empty. The
 * opener is shared by every frmAbout window, so a test sets it once before any click.
 */
#include "dialogs/frm_about.h"

#include "ui/form_builder.h"
#include "ui/link_label.h"
#include "ui/message_box.h"
#include "ui/twips.h"
#include "ui/ui_fonts.h"
#include "ui/widget_helpers.h"
#include "version.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVersionNumber>

namespace {

// The window's size in Twips units; the width is also the right edge that limits how wide each
// link may be.
constexpr int WindowWidth = 6360;
constexpr int WindowHeight = 3720;

// A function-local static, built on first use and shared by all frmAbout windows; it starts empty,
// which makes openLink use the desktop.
frmAbout::UrlOpener& urlOpener()
{
    static frmAbout::UrlOpener current;
    return current;
}

} // namespace

frmAbout::frmAbout(QWidget* parent) : QDialog(parent)
{
    Form::fixedDialog(this, "frmAbout", WindowWidth, WindowHeight);
    setWindowTitle(QStringLiteral("关于Varnik备份器"));
    setFont(UiFonts::song(9));
    PaintWhite(this);

    Form::banner(this, "Image1");

    Form::label(this, "lblVersion", VersionText(QStringLiteral(VARNIK_VERSION)), 300, 1275);
    Form::label(this, "Label2", QStringLiteral("Varnik备份器项目"), 300, 1575);

    auto* Line1 = new QFrame(this);
    Line1->setObjectName(QStringLiteral("Line1"));
    Line1->setFrameShape(QFrame::HLine);
    Line1->setFrameShadow(QFrame::Plain);
    Line1->setGeometry(Twips::rect(150, 1875, 6000, 15));

    Form::label(this, "Label4", QStringLiteral("定时备份您的文件和文件夹，备份可随时恢复。"), 225,
                2175);
    Form::label(this, "Label6", QStringLiteral("设置数据库、备份位置和命令行的用法，"), 225, 2400);
    Form::label(this, "Label5", QStringLiteral("请阅读随本软件安装的使用说明："), 225, 2625);

    // Both links name the documentation file; a path too long for the window is shortened
    // in the middle, the whole of it in the tip.
    const QString document = QDir::toNativeSeparators(DocumentationPath());
    QFont linkFont = UiFonts::song(9);
    linkFont.setUnderline(true);
    const QFontMetrics metrics(linkFont);
    const auto addLink = [&](const QString& name, int x, int y) {
        // The room runs from the link's left edge to the window's right edge, less a 150 margin,
        // each converted separately. Label3 at x=2400 gets px(3960) - px(150); Label8 at x=225
        // gets px(6135) - px(150), so the same long path may be shortened more in the first link
        // than in the second.
        const int room = Twips::px(WindowWidth - x) - Twips::px(150);
        // The text is measured with the same underlined font the label is given, so the elided
        // width matches what is drawn.
        auto* link = new LinkLabel(metrics.elidedText(document, Qt::ElideMiddle, room), this);
        link->setObjectName(name);
        link->setFont(linkFont);
        QPalette blue = link->palette();
        blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
        link->setPalette(blue);
        link->setToolTip(document);
        link->move(Twips::point(x, y));
        link->adjustSize();
        // The path is captured by value because the click comes long after the constructor's local
        // `document` is gone.
        connect(link, &LinkLabel::clicked, this, [this, document] { openLink(document); });
    };
    addLink(QStringLiteral("Label3"), 2400, 1575);
    addLink(QStringLiteral("Label8"), 225, 2850);

    // Default and cancel button: Enter and Esc both close the window.
    auto* cmdOK = new QPushButton(QStringLiteral("确定"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setGeometry(Twips::rect(2618, 3225, 1125, 345));
    cmdOK->setDefault(true);
    connect(cmdOK, &QPushButton::clicked, this, &QDialog::accept);

    // Centred only after every child is placed, so the fixed size is already set.
    CenterOnScreen(this, parent);
}

QString frmAbout::VersionText(const QString& version)
{
    // A missing segment reads as 0: "1" gives V1.0, a text with no leading number gives V0.0, and
    // any third segment such as the 3 in "1.2.3" is dropped.
    const QVersionNumber number = QVersionNumber::fromString(version);
    return QStringLiteral("版本：V%1.%2").arg(number.majorVersion()).arg(number.minorVersion());
}

QString frmAbout::DocumentationPath()
{
    // cleanPath folds any "." or ".." segments that the joined relative part brings in, so the
    // path shown and checked is the plain one.
    const QString installed =
        QDir::cleanPath(QCoreApplication::applicationDirPath() + u'/' +
                        QString::fromUtf8(VARNIK_DOC_FROM_BIN) + QStringLiteral("/README.md"));
    if (QFileInfo(installed).isFile())
        return installed;
    // Run from the build folder: the README it was built from.
    const QString source = QString::fromUtf8(VARNIK_SOURCE_DIR) + QStringLiteral("/README.md");
    // Falling back to the installed path even when it is absent lets openLink's error name the
    // place the file was looked for.
    return QFileInfo(source).isFile() ? source : installed;
}

void frmAbout::setUrlOpener(UrlOpener opener)
{
    urlOpener() = std::move(opener);
}

void frmAbout::openLink(const QString& path)
{
    // Existence is checked on every click, so a file removed after the window opened gives a
    // message instead of a failed open.
    if (!QFileInfo(path).isFile()) {
        MessageBox::error(this, QStringLiteral("找不到使用说明“%1”。").arg(path));
        return;
    }
    const QUrl url = QUrl::fromLocalFile(path);
    // An empty std::function tests false, so without a test opener the desktop handles the link;
    // either way a false result shows the second error.
    const bool opened = urlOpener() ? urlOpener()(url) : QDesktopServices::openUrl(url);
    if (!opened)
        MessageBox::error(this, QStringLiteral("无法打开“%1”。").arg(path));
}
