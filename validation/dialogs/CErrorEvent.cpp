/*
 * Asks how to go on after an error event. The caller writes the error locus into m_nResponse, and
 * the dialog writes one of the responses 11, 12 or 13 back into the same field before ending with
 * 0. The constructor makes the controls, and initDialog, run on the first show only, sets texts,
 * sizes, the locus name and the starting focus. The three answer buttons, Enter, Escape and the
 * close box all end through respond, so the locus has to be read before respond overwrites it.
 */
#include "CErrorEvent.h"

#include "DialogParts.h"

#include <QKeyEvent>

namespace {

constexpr int kRetry = 11;
constexpr int kClear = 12;
constexpr int kContinueInput = 13;

constexpr int kMargin = 14;
constexpr int kGap = 10;

}  // namespace

CErrorEvent::CErrorEvent(QWidget* parent) : QDialog(parent)
{
    setObjectName("CErrorEvent");
    paintProbeDialog(this, dlgstr::kErrorEventCaption);
    m_locusLabel = probeText(this, "1363");
    m_locusName = probeText(this, "1365");
    m_retry = probeButton(this, "1124", dialogText(dlgstr::kRetryButton));
    m_clear = probeButton(this, "1125", dialogText(dlgstr::kClearButton));
    m_continue = probeButton(this, "1126", dialogText(dlgstr::kContinueInputButton));
    m_expand = probeButton(this, "1127", "<<");
    m_collapse = probeButton(this, "1128", ">>");
    m_details = probeText(this, "1369");
    // Retry and both details buttons start hidden; the two details buttons
    // lie on the same spot, one showing at a time.
    m_retry->hide();
    m_expand->hide();
    m_collapse->hide();

    connect(m_retry, &QPushButton::clicked, this, [this] { respond(kRetry); });
    connect(m_clear, &QPushButton::clicked, this, [this] { respond(kClear); });
    connect(m_continue, &QPushButton::clicked, this, [this] { respond(kContinueInput); });
    connect(m_expand, &QPushButton::clicked, this, &CErrorEvent::ExpandDetails);
    connect(m_collapse, &QPushButton::clicked, this, &CErrorEvent::CollapseDetails);
}

void CErrorEvent::showEvent(QShowEvent* event)
{
    if (!m_initialised) {
        m_initialised = true;
        initDialog();
    }
    QDialog::showEvent(event);
}

void CErrorEvent::initDialog()
{
    CLanguageManager::GetInstance().ChooseUserLanguage("TillProbeFrench.strings", "MultiLanguage");
    m_locusLabel->setText(dialogText(dlgstr::kErrorLocusLabel));
    m_expand->setText(dialogText(dlgstr::kExpandDetails));
    m_collapse->setText(dialogText(dlgstr::kCollapseDetails));
    m_details->setText(dialogText(dlgstr::kErrorDetails).remove('\r'));
    for (CClrButton* button : {m_retry, m_clear, m_continue, m_expand, m_collapse})
        button->SetColor(syscolor::kBlack, kProbeFace);

    // Layout for the dialogs' font: the locus line, the three answers, the
    // details button; the details text lies below the collapsed height.
    const QFontMetrics metrics(font());
    const int row = std::max(26, metrics.height() + 10);
    const int line = metrics.height() + 2;
    // Three answers side by side, each as wide as the widest caption needs.
    int buttonWidth = (kWidth - 2 * kMargin - 2 * kGap) / 3;
    for (CClrButton* button : {m_retry, m_clear, m_continue, m_expand, m_collapse})
        buttonWidth = std::max(buttonWidth, button->WidthForCaption());
    m_width = std::max(kWidth, 2 * kMargin + 3 * buttonWidth + 2 * kGap);
    const int labelWidth = metrics.horizontalAdvance(m_locusLabel->text()) + 6;
    m_locusLabel->setGeometry(kMargin, kMargin, labelWidth, line);
    m_locusName->setGeometry(kMargin + labelWidth, kMargin, m_width - 2 * kMargin - labelWidth, line);
    const int answersTop = kMargin + line + kGap;
    m_retry->setGeometry(kMargin, answersTop, buttonWidth, row);
    m_clear->setGeometry(kMargin + buttonWidth + kGap, answersTop, buttonWidth, row);
    m_continue->setGeometry(kMargin + 2 * (buttonWidth + kGap), answersTop, buttonWidth, row);
    // With a font 16 pixels high, line is 18 and row 26, so the answers start at 42, the details
    // button at 78 and the collapsed height is 78+26+14 = 118; the details text then starts at
    // 128, below what the collapsed dialog shows.
    const int detailsTop = answersTop + row + kGap;
    m_expand->setGeometry(m_width - kMargin - buttonWidth, detailsTop, buttonWidth, row);
    m_collapse->setGeometry(m_expand->geometry());
    m_collapsedHeight = detailsTop + row + kMargin;
    const int textWidth = m_width - 2 * kMargin;
    const int textTop = m_collapsedHeight + kGap;
    const int textHeight =
        metrics.boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, m_details->text()).height();
    m_details->setGeometry(kMargin, textTop, textWidth, textHeight);
    m_expandedHeight = textTop + textHeight + kMargin;

    // Collapsing first shows the expand button and gives it the focus; the switch below then moves
    // the focus to the locus's button, and a locus outside 1-3 leaves it on the details button.
    CollapseDetails();

    QString name = "OPOS_EL_INPUT";
    switch (m_nResponse) {
    case 1:
        name = "OPOS_EL_OUTPUT";
        // Retry stays hidden; the dialog keeps the keyboard for it.
        m_hiddenFocus = m_retry;
        // With the focus on the dialog itself, FocusedButton picks the hidden Retry, so Enter at
        // first answers 11.
        setFocus(Qt::OtherFocusReason);
        break;
    case 2:
        m_clear->setFocus(Qt::OtherFocusReason);
        break;
    case 3:
        name = "OPOS_EL_INPUT_DATA";
        m_continue->setFocus(Qt::OtherFocusReason);
        break;
    default:
        break;
    }
    QFont bold = m_locusName->font();
    bold.setWeight(QFont::Bold);
    m_locusName->setFont(bold);
    m_locusName->setText(name);
}

void CErrorEvent::ExpandDetails()
{
    m_expand->hide();
    m_collapse->show();
    m_collapse->setFocus(Qt::OtherFocusReason);
    // The fixed size switches between the two heights worked out in initDialog, either showing the
    // details text or cutting it off.
    setFixedSize(m_width, m_expandedHeight);
}

void CErrorEvent::CollapseDetails()
{
    m_collapse->hide();
    m_expand->show();
    m_expand->setFocus(Qt::OtherFocusReason);
    setFixedSize(m_width, m_collapsedHeight);
}

CClrButton* CErrorEvent::FocusedButton() const
{
    QWidget* focused = focusWidget();
    // Focus on nothing or on the dialog means the hidden button still holds it; once the user
    // moves to a visible button, that button wins.
    if (m_hiddenFocus != nullptr && (focused == nullptr || focused == this))
        return m_hiddenFocus;
    for (CClrButton* button : {m_retry, m_clear, m_continue, m_expand, m_collapse})
        if (focused == button && button->isVisible())
            return button;
    return nullptr;
}

void CErrorEvent::keyPressEvent(QKeyEvent* event)
{
    // Enter presses the focused button, so a user who tabbed to another
    // answer gets that answer.
    if (isEnterKey(event->key())) {
        if (CClrButton* button = FocusedButton())
            button->click();
        else
            EndWithLocusDefault();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CErrorEvent::reject()
{
    EndWithLocusDefault();
}

void CErrorEvent::EndWithLocusDefault()
{
    // The locus is read here, before respond replaces it with the answer.
    switch (m_nResponse) {
    case 1:
        respond(kRetry);
        break;
    case 3:
        respond(kContinueInput);
        break;
    default:
        // The input locus, and any locus the dialog does not know: clear.
        respond(kClear);
        break;
    }
}

void CErrorEvent::respond(int response)
{
    // exec() returns 0 for every answer; the caller tells the answers apart by m_nResponse.
    m_nResponse = response;
    done(0);
}
