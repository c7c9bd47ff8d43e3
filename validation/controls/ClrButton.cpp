/*
 * Paints a push button in a classic 3-D style with caller-chosen text and face colours. SetColor
 * stores the colours. paintEvent fills the face, draws a sunken, outlined-and-raised or raised
 * border from fixed system colours depending on pressed, focus and default state, and then draws
 * the caption, embossed when disabled. WidthForCaption measures the caption as it is shown,
 * without mnemonic markers.
 */
#include "ClrButton.h"

#include <QPainter>

QColor toQColor(Rgb colour)
{
    return QColor(colour.red, colour.green, colour.blue);
}

CClrButton::CClrButton(QWidget* parent) : QPushButton(parent) {}

CClrButton::CClrButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

int CClrButton::WidthForCaption() const
{
    // "&&" shows one ampersand, a lone "&" marks the mnemonic.
    QString caption = text();
    // A private-use character holds each "&&" while the lone markers are removed. For example,
    // "R&&D &Run" becomes "R&D Run".
    caption.replace("&&", QChar(0xE000)).remove('&').replace(QChar(0xE000), "&");
    // Leaves kCaptionRoom on each side of the text.
    return fontMetrics().horizontalAdvance(caption) + 2 * kCaptionRoom;
}

void CClrButton::SetColor(Rgb text, Rgb background)
{
    m_text = text;
    m_background = background;
    // A disabled button always shows the system button face, whatever background was set.
    m_disabledFace = syscolor::kButtonFace;
    update();
}

namespace {

// One-pixel outline; the bottom and right lines lie at bottom - 1 and
// right - 1 of the (exclusive) rectangle.
void outline(QPainter& painter, const QRect& r, Rgb colour)
{
    painter.setPen(toQColor(colour));
    painter.drawLine(r.left(), r.top(), r.right(), r.top());
    painter.drawLine(r.left(), r.top(), r.left(), r.bottom());
    painter.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
    painter.drawLine(r.right(), r.top(), r.right(), r.bottom());
}

void raised(QPainter& painter, QRect& r)
{
    auto edge = [&](Rgb topLeft, Rgb bottomRight) {
        painter.setPen(toQColor(topLeft));
        painter.drawLine(r.left(), r.top(), r.right(), r.top());
        painter.drawLine(r.left(), r.top(), r.left(), r.bottom());
        painter.setPen(toQColor(bottomRight));
        painter.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        painter.drawLine(r.right(), r.top(), r.right(), r.bottom());
        // Each edge shrinks r by one pixel, so the caller's rectangle comes back inset by two.
        r.adjust(1, 1, -1, -1);
    };
    edge(syscolor::kHighlight3d, syscolor::kDarkShadow);
    edge(syscolor::kLight, syscolor::kShadow);
}

}  // namespace

void CClrButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const bool disabled = !isEnabled();
    const bool selected = isDown();
    const bool focused = hasFocus();
    QRect r = rect();
    painter.fillRect(r, toQColor(disabled ? m_disabledFace : m_background));
    // Pressed shows two dark outlines, sunken. Focused or default shows a black frame with a
    // raised border inside it.
    if (selected) {
        outline(painter, r, syscolor::kDarkShadow);
        r.adjust(1, 1, -1, -1);
        outline(painter, r, syscolor::kShadow);
    } else if (focused || isDefault()) {
        outline(painter, r, syscolor::kBlack);
        r.adjust(1, 1, -1, -1);
        raised(painter, r);
    } else {
        raised(painter, r);
    }
    // The caption is cut to 512 characters.
    const QString caption = text().left(512);
    const int flags = Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic;
    painter.setFont(font());
    if (disabled) {
        painter.setPen(toQColor(syscolor::kWhite));
        // Disabled text is embossed: white shifted down-right, then grey shifted up-left.
        painter.drawText(rect().translated(1, 1), flags, caption);
        painter.setPen(toQColor(syscolor::kEmbossGrey));
        painter.drawText(rect().translated(-1, -1), flags, caption);
    } else {
        painter.setPen(toQColor(m_text));
        // Text sits one pixel up-left normally and one pixel down-right when pressed, so it moves
        // two pixels on press.
        painter.drawText(rect().translated(selected ? 1 : -1, selected ? 1 : -1), flags, caption);
    }
    if (focused) {
        QPen pen(toQColor(syscolor::kBlack));
        pen.setStyle(Qt::DotLine);
        painter.setPen(pen);
        painter.drawRect(rect().adjusted(4, 4, -5, -5));
    }
}
