/*
 * Shows the DirectIO entry dialog. The constructor builds the help text, label, entry and send
 * button with texts from the language module, and initDialog, run on the first show only, lays
 * them out for the current font and texts. Because layout waits for that show, a caller can change
 * the three public texts after construction and before exec(). Send, Enter and the OK command all
 * end in accept, which copies the entry's text into m_strValue and closes with 1; reject closes
 * with 2.
 */
#include "CDirectIO.h"

#include "AppLog.h"
#include "DialogParts.h"

#include <QKeyEvent>
#include <QLineEdit>

namespace {

constexpr int kWidth = 420;
constexpr int kMargin = 14;

}  // namespace

CDirectIO::CDirectIO(QWidget* parent)
    : QDialog(parent),
      m_strHelpText(dialogText(dlgstr::kDirectIOHelp).toStdString()),
      m_strButtonText(dialogText(dlgstr::kSendButton).toStdString()),
      m_strLabel(dialogText(dlgstr::kSerialCommandLabel).toStdString())
{
    setObjectName("CDirectIO");
    paintProbeDialog(this, dlgstr::kDirectIOCaption);
    m_help = probeText(this, "1383");
    m_label = probeText(this, "1381");
    m_entry = new QLineEdit(this);
    m_entry->setObjectName("1382");
    // The entry keeps black text on white whatever palette it inherits.
    QPalette entryColours = m_entry->palette();
    entryColours.setColor(QPalette::Base, Qt::white);
    entryColours.setColor(QPalette::Text, Qt::black);
    m_entry->setPalette(entryColours);
    m_send = probeButton(this, "1124", QString());
    m_send->SetColor(syscolor::kBlack, kProbeFace);
    // Send ends the dialog through accept, so a click stores the value just as Enter does.
    connect(m_send, &QPushButton::clicked, this, &CDirectIO::accept);
}

void CDirectIO::showEvent(QShowEvent* event)
{
    // The flag limits layout to the first show; later shows leave positions and texts as they
    // were.
    if (!m_initialised) {
        m_initialised = true;
        initDialog();
    }
    QDialog::showEvent(event);
}

void CDirectIO::initDialog()
{
    CAppLog log(CLanguageManager::GetInstance(), CAppLog::kValidation);
    log.Write(4, "CDirectIO", "OnInitDialog", "Entered", "");
    // A failure to choose the user's language is logged, and the dialog goes on with the texts it
    // already has.
    try {
        CLanguageManager::GetInstance().ChooseUserLanguage("TillProbeFrench.strings", "MultiLanguage");
    } catch (...) {
        log.Write(4, "CDirectIO", "OnInitDialog", "Language DLL", "");
    }
    m_send->setToolTip(dialogText(dlgstr::kSendTip));

    // A text the caller left empty comes from the language module.
    const QString help = m_strHelpText.empty() ? dialogText(dlgstr::kDirectIOHelp)
                                               : QString::fromStdString(m_strHelpText);
    const QString caption = m_strButtonText.empty() ? dialogText(dlgstr::kSendButton)
                                                    : QString::fromStdString(m_strButtonText);
    const QString label = m_strLabel.empty() ? dialogText(dlgstr::kSerialCommandLabel)
                                             : QString::fromStdString(m_strLabel);
    m_help->setText(QString(help).remove('\r'));
    m_label->setText(label);
    m_send->setText(caption);
    m_send->SetColor(syscolor::kBlack, kProbeFace);

    // Worked layout: with a font 16 pixels high and help text 48 pixels tall, row is 26, the entry
    // row starts at 14+48+12=74, the button at 74+26+12=112, and the fixed height is
    // 74+52+12+14=152.
    const QFontMetrics metrics(font());
    const int textWidth = kWidth - 2 * kMargin;
    const int helpHeight =
        metrics.boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, m_help->text()).height();
    const int row = std::max(26, metrics.height() + 10);
    m_help->setGeometry(kMargin, kMargin, textWidth, helpHeight);
    const int entryTop = kMargin + helpHeight + 12;
    // The label takes at least 110 pixels, and the entry takes the rest of the 392-pixel text
    // width.
    const int labelWidth = std::max(110, metrics.horizontalAdvance(label) + 8);
    m_label->setGeometry(kMargin, entryTop + (row - metrics.height()) / 2, labelWidth, metrics.height() + 2);
    m_entry->setGeometry(kMargin + labelWidth, entryTop, textWidth - labelWidth, row);
    const int buttonWidth = std::max(80, metrics.horizontalAdvance(caption) + 24);
    m_send->setGeometry((kWidth - buttonWidth) / 2, entryTop + row + 12, buttonWidth, row);
    setFixedSize(kWidth, entryTop + 2 * row + 12 + kMargin);
    m_entry->setFocus();
}

void CDirectIO::keyPressEvent(QKeyEvent* event)
{
    // Enter acts on the focused control: the send button sends, anything
    // else is the OK command.
    if (isEnterKey(event->key())) {
        // Clicking Send also reaches accept through its clicked connection, so both branches store
        // the value.
        if (focusWidget() == m_send)
            m_send->click();
        else
            accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CDirectIO::accept()
{
    m_strValue = m_entry->text().toLatin1().toStdString();
    done(1);
}

void CDirectIO::reject()
{
    done(2);
}
