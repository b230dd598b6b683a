#include "TfMenuKalvora.h"

#include "TdmCon.h"
#include "TfKalvoraImportCmdC.h"
#include "TfrmLogin.h"
#include "FetchHealth.h"
#include "AppError.h"
#include "Anchors.h"
#include "Dialogs.h"
#include "Guarded.h"
#include "NamedControls.h"
#include "Placement.h"
#include "WindowOwner.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

TfMenuKalvora *fMenuKalvora = nullptr;

namespace {

const QString kVersion = QStringLiteral("wKalvora v. 2025.04.17");

using NamedControls::button;
using Placement::grownForText;

const QColor kNavy(0, 0, 128);

QLabel *navyBoldLabel(QWidget *parent, const QString &name, const QString &text)
{
    return NamedControls::label(parent, name, text, {0, 0}, true, kNavy);
}
const QColor kWarning(176, 0, 0);

// A label wraps only where a line may break: an error that quotes a long address or an answer
// of the service without a blank would run past the window's edge. A word longer than this gets
// an invisible break opportunity (a zero-width space) between its characters, so that its lines
// fill the label's width whatever the face.
constexpr qsizetype kLongestWord = 24;

QString breakable(const QString &text)
{
    QString out;
    out.reserve(text.size() * 2);
    qsizetype i = 0;
    while (i < text.size()) {
        qsizetype end = i;
        while (end < text.size() && !text.at(end).isSpace())
            ++end;
        if (end - i > kLongestWord) {
            for (qsizetype k = i; k < end; ++k) {
                if (k > i && !text.at(k).isLowSurrogate())
                    out += QChar(0x200B);
                out += text.at(k);
            }
        } else {
            out += QStringView(text).mid(i, end - i);
        }
        while (end < text.size() && text.at(end).isSpace())
            out += text.at(end++);
        i = end;
    }
    return out;
}

// While another action waits in an event loop of its own (a fetch waiting for the service, a
// message box), a statement would run in the middle of that action on its connection: the menu
// reads again at the next tick instead.
bool anotherActionWaits()
{
    // The import screen's fetch and bulk import let the event loop turn while they wait on the
    // company's connection, which is theirs until they end.
    return QThread::currentThread()->loopLevel() > 1 || (fKalvoraImportCmdC && fKalvoraImportCmdC->isBusy());
}

// The version sits at the top right corner: as wide as its text, its right edge where designed.
QRect versionAt(const QLabel *version, int right)
{
    return Placement::endingAt(right, 0, Placement::widthForText(version, 145), version->sizeHint().height());
}

} // namespace

TfMenuKalvora::TfMenuKalvora(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("fMenuKalvora"));
    setWindowTitle(QStringLiteral("fMenuKalvora"));
    resize(371, 368);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    PanelLogin = new QFrame(this);
    PanelLogin->setObjectName(QStringLiteral("PanelLogin"));
    PanelLogin->setFrameShape(QFrame::StyledPanel);
    PanelLogin->setFixedHeight(49);
    PanelLogin->resize(371, 49);
    layout->addWidget(PanelLogin, 0, Qt::AlignTop);

    ButtonLogin = button(PanelLogin, QStringLiteral("ButtonLogin"), QStringLiteral("Login"));
    Anchors::place(ButtonLogin, grownForText(ButtonLogin, QRect(16, 8, 81, 30)));
    Label1 = navyBoldLabel(PanelLogin, QStringLiteral("Label1"), kVersion);
    Label1->setAlignment(Qt::AlignRight | Qt::AlignTop);
    Anchors::place(Label1, versionAt(Label1, 358), Qt::TopEdge | Qt::RightEdge);

    PanelMenu = new QFrame(this);
    PanelMenu->setObjectName(QStringLiteral("PanelMenu"));
    PanelMenu->setFrameShape(QFrame::StyledPanel);
    PanelMenu->resize(371, 319);
    layout->addWidget(PanelMenu, 1);

    Label2 = navyBoldLabel(PanelMenu, QStringLiteral("Label2"), kVersion);
    Label2->setAlignment(Qt::AlignRight | Qt::AlignTop);
    Anchors::place(Label2, versionAt(Label2, 358), Qt::TopEdge | Qt::RightEdge);
    // A database name is one word: it takes the whole line up to the version, not a wrapped box.
    LabelDataBase = navyBoldLabel(PanelMenu, QStringLiteral("LabelDataBase"), QStringLiteral("LabelDataBase"));
    Anchors::place(LabelDataBase, QRect(6, 2, Label2->x() - 6 - 6, std::max(21, LabelDataBase->sizeHint().height())),
                   Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);
    LabelUser = navyBoldLabel(PanelMenu, QStringLiteral("LabelUser"), QStringLiteral("LabelUser"));
    Anchors::place(LabelUser, QRect(6, 23, 330, LabelUser->sizeHint().height()), Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);
    Shape1 = new QFrame(PanelMenu);
    Shape1->setObjectName(QStringLiteral("Shape1"));
    Shape1->setFrameShape(QFrame::NoFrame);
    Shape1->setAutoFillBackground(true);
    QPalette silver = Shape1->palette();
    silver.setColor(QPalette::Window, QColor(192, 192, 192));
    Shape1->setPalette(silver);
    Anchors::place(Shape1, QRect(-185, 44, 548, 2), Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge);
    ButtonPreluareCmd = button(PanelMenu, QStringLiteral("ButtonPreluareCmd"), QStringLiteral("Preluare comenzi"));
    Anchors::place(ButtonPreluareCmd, grownForText(ButtonPreluareCmd, QRect(16, 60, 121, 25)));
    // Below the menu's button, the width of the window and down to its bottom: a warning holds
    // the reason of the last failed fetch, a few lines of it.
    LabelStarePreluare = new QLabel(PanelMenu);
    LabelStarePreluare->setObjectName(QStringLiteral("LabelStarePreluare"));
    LabelStarePreluare->setTextFormat(Qt::PlainText);   // an error quoting a service's HTML stays text
    LabelStarePreluare->setWordWrap(true);
    LabelStarePreluare->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    const int healthTop = ButtonPreluareCmd->geometry().bottom() + 1 + 12;
    Anchors::place(LabelStarePreluare, QRect(6, healthTop, 358 - 6 + 1, PanelMenu->height() - healthTop - 6),
                   Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
    TimerStarePreluare = new QTimer(this);
    TimerStarePreluare->setObjectName(QStringLiteral("TimerStarePreluare"));
    TimerStarePreluare->setInterval(fetchHealthIntervalMs);

    connect(ButtonLogin, &QPushButton::clicked, this, guarded([this] { ButtonLoginClick(); }));
    connect(ButtonPreluareCmd, &QPushButton::clicked, this, guarded([this] { ButtonPreluareCmdClick(); }));
    connect(TimerStarePreluare, &QTimer::timeout, this, guarded([this] { TimerStarePreluareTimer(); }));

    // The company's name and the fetch warning take the width they were designed with: the window
    // is small already, and grows from there.
    setMinimumSize(size());
    FormCreate();
}

void TfMenuKalvora::FormCreate()
{
    PanelMenu->hide();
}

void TfMenuKalvora::ButtonLoginClick()
{
    if (Dialogs::execModal(*frmLogin) != QDialog::Accepted)
        return;
    PanelLogin->hide();
    PanelMenu->show();
    LabelDataBase->setText(dmCon->glDataBase);
    LabelUser->setText(QStringLiteral("User ") + dmCon->glUser);
    m_loggedIn = true;
    refreshFetchHealth();
    TimerStarePreluare->start();
}

void TfMenuKalvora::refreshFetchHealth()
{
    try {
        showFetchHealth(FetchHealth::read(dmCon->conKyv));
    } catch (const AppError &e) {
        showFetchHealth(FetchHealth::unreadable(e.message()));
    }
}

void TfMenuKalvora::showFetchHealth(const FetchHealth &health)
{
    LabelStarePreluare->setText(breakable(health.text()));
    QPalette p = LabelStarePreluare->palette();
    p.setColor(QPalette::WindowText, health.stalled ? kWarning : kNavy);
    LabelStarePreluare->setPalette(p);
}

void TfMenuKalvora::TimerStarePreluareTimer()
{
    // Nobody reads a menu that is hidden or minimized.
    if (!isVisible() || isMinimized() || anotherActionWaits())
        return;
    refreshFetchHealth();
}

void TfMenuKalvora::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The operator comes back to the menu (from the import screen, from another program): what
    // the fetches did meanwhile shows at once, not at the next tick.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_loggedIn && !anotherActionWaits())
        refreshFetchHealth();
}

void TfMenuKalvora::ButtonPreluareCmdClick()
{
    WindowOwner::set(*fKalvoraImportCmdC, this);
    fKalvoraImportCmdC->show();
    fKalvoraImportCmdC->raise();
    fKalvoraImportCmdC->activateWindow();
}

void TfMenuKalvora::closeEvent(QCloseEvent *event)
{
    // A pending change of an order's position is stored before the program ends; when the
    // database refuses it, the program stays open and the operator sees why.
    try {
        if (fKalvoraImportCmdC)
            fKalvoraImportCmdC->postPendingEdits();
    } catch (const AppError &e) {
        event->ignore();
        Dialogs::showError(e.message());
        return;
    }
    event->accept();
    // The main window's close ends the program, whatever other window is still open.
    QCoreApplication::quit();
}
