// The shared Qt controls: coloured buttons, tooltip combo boxes, the
// message box, the picture box and the scrolling dialog.
#include "ClrButton.h"
#include "MsgBox.h"
#include "PictureBox.h"
#include "QtTestApp.h"
#include "ScrollDialog.h"
#include "ScrollState.h"
#include "TTComboBox.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QFile>
#include <QTimer>

namespace controls_test {
namespace {

QColor qc(Rgb c)
{
    return QColor(c.red, c.green, c.blue);
}

void pressKey(QWidget* target, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

void moveMouse(QWidget* target, const QPoint& at)
{
    QMouseEvent move(QEvent::MouseMove, at, target->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
}

}  // namespace

// With the colours set, a disabled button still shows only the button face, white and emboss grey.
// Neither set colour appears anywhere in the grab. Once enabled, the second colour fills the face
// at (5,20) and the first shows inside, where the caption is.
TEST(ClrButton, DisabledCaptionIsEmbossedOnTheFaceWhateverTheColours)
{
    vxtest::qtApp();
    CClrButton button("Add Device", nullptr);
    QFont font = button.font();
    font.setPointSize(16);
    font.setBold(true);
    button.setFont(font);
    button.resize(160, 40);
    button.SetColor({255, 0, 0}, {0, 0, 255});
    button.setEnabled(false);
    const QImage image = vxtest::grabAndKeep(&button, "clrbutton-disabled");
    // The two-pixel border holds the 3D edges, so the colour searches look only at the face and
    // the caption.
    const QRect inside = image.rect().adjusted(2, 2, -2, -2);
    EXPECT_EQ(QColor(image.pixel(5, 20)), qc(syscolor::kButtonFace));
    EXPECT_TRUE(vxtest::hasColour(image, inside, qc(syscolor::kWhite)));
    EXPECT_TRUE(vxtest::hasColour(image, inside, qc(syscolor::kEmbossGrey)));
    EXPECT_FALSE(vxtest::hasColour(image, image.rect(), QColor(255, 0, 0)));
    EXPECT_FALSE(vxtest::hasColour(image, image.rect(), QColor(0, 0, 255)));

    button.setEnabled(true);
    const QImage enabled = button.grab().toImage();
    EXPECT_EQ(QColor(enabled.pixel(5, 20)), QColor(0, 0, 255));
    EXPECT_TRUE(vxtest::hasColour(enabled, inside, QColor(255, 0, 0)));
    // Raised edges: highlight at the top-left, dark shadow at the bottom-right.
    EXPECT_EQ(QColor(enabled.pixel(0, 0)), qc(syscolor::kHighlight3d));
    // On the 160x40 button, (159,39) is the last pixel, the outer corner of the bottom-right edge.
    EXPECT_EQ(QColor(enabled.pixel(159, 39)), qc(syscolor::kDarkShadow));
    // The inner ring, one pixel in from each corner, uses the lighter pair of edge colours.
    EXPECT_EQ(QColor(enabled.pixel(1, 1)), qc(syscolor::kLight));
    EXPECT_EQ(QColor(enabled.pixel(158, 38)), qc(syscolor::kShadow));

    // Held down, the edges swap to sunken: the dark shadow and shadow now sit at the top-left.
    button.setDown(true);
    const QImage sunken = button.grab().toImage();
    EXPECT_EQ(QColor(sunken.pixel(0, 0)), qc(syscolor::kDarkShadow));
    EXPECT_EQ(QColor(sunken.pixel(1, 1)), qc(syscolor::kShadow));
}

// The box is only 90 pixels wide, so the second entry cannot fit in its list while "COM1" and
// "HID1" can.
TEST(TTComboBox, OnlyAnEntryTooWideForTheListShowsTheTooltipForNineSeconds)
{
    vxtest::qtApp();
    QWidget window;
    window.resize(300, 200);
    auto* combo = new CTTComboBox(&window);
    combo->setGeometry(10, 10, 90, 24);
    combo->addItems({"COM1", "An entry much too long for this narrow list to show", "HID1"});
    window.show();
    // The popup must be open so the view is visible and visualRect gives the rows' real places.
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    ASSERT_TRUE(view->isVisible());
    const QRect shortRow = view->visualRect(view->model()->index(0, 0));
    const QRect longRow = view->visualRect(view->model()->index(1, 0));
    // The tooltip window is static, one for every box, and exists while a box lives.
    QWidget* tooltip = CTTComboBox::TooltipWindow();
    ASSERT_NE(tooltip, nullptr);

    moveMouse(view->viewport(), shortRow.center());
    EXPECT_FALSE(tooltip->isVisible());
    moveMouse(view->viewport(), longRow.center());
    EXPECT_TRUE(tooltip->isVisible());
    EXPECT_TRUE(CTTComboBox::TooltipTimer()->isActive());
    EXPECT_EQ(CTTComboBox::TooltipTimer()->interval(), 9000);
    const QPoint rowOnScreen = view->viewport()->mapToGlobal(longRow.topLeft());
    // The tooltip sits 2 pixels up and left of the row's screen position and is wider than the
    // row, so the whole entry shows over it.
    EXPECT_EQ(tooltip->geometry().topLeft(), rowOnScreen - QPoint(2, 2));
    EXPECT_GT(tooltip->width(), longRow.width());
    // The timer ending hides it.
    QMetaObject::invokeMethod(CTTComboBox::TooltipTimer(), "timeout");
    EXPECT_FALSE(tooltip->isVisible());
    // After the timeout, hovering a short row does not bring the tooltip back.
    moveMouse(view->viewport(), shortRow.center());
    EXPECT_FALSE(tooltip->isVisible());
    combo->hidePopup();
}

// The shared tooltip outlives the first box deleted and is gone only after the last one.
TEST(TTComboBox, TheSharedTooltipGoesWithTheLastBox)
{
    vxtest::qtApp();
    auto* first = new CTTComboBox;
    auto* second = new CTTComboBox;
    QWidget* shared = CTTComboBox::TooltipWindow();
    ASSERT_NE(shared, nullptr);
    delete first;
    EXPECT_EQ(CTTComboBox::TooltipWindow(), shared);
    delete second;
    EXPECT_EQ(CTTComboBox::TooltipWindow(), nullptr);
}

// Only Yes, clicked or by Enter while it has the first focus, answers 1. The close box, Escape and
// No answer 0, and so does the OK box.
TEST(MsgBox, AnswersFromButtonsKeysAndTheCloseBox)
{
    vxtest::qtApp();
    struct Case {
        const char* name;
        bool question;
        std::function<void(CMsgBox*)> act;
        int answer;
    };
    const Case cases[] = {
        {"close box on a question", true, [](CMsgBox* box) { box->close(); }, 0},
        {"Enter on Yes (the first focus)", true, [](CMsgBox* box) { pressKey(box, Qt::Key_Return); }, 1},
        {"Enter on No",
         true,
         [](CMsgBox* box) {
             box->noButton()->setFocus();
             pressKey(box, Qt::Key_Return);
         },
         0},
        {"Escape", true, [](CMsgBox* box) { pressKey(box, Qt::Key_Escape); }, 0},
        {"Yes clicked", true, [](CMsgBox* box) { box->yesButton()->click(); }, 1},
        {"OK by Enter", false, [](CMsgBox* box) { pressKey(box, Qt::Key_Return); }, 0},
    };
    for (const Case& c : cases) {
        CMsgBox box;
        box.SetText("Currently opened device will be closed automatically");
        box.SetQuestion(c.question);
        bool buttonsRight = false;
        // The callback runs once exec has shown the box modally. Before acting, it checks that a
        // question shows Yes but not OK and focuses Yes, and that a plain box does the reverse.
        vxtest::whenModalOpens([&](QWidget*) {
            buttonsRight = box.yesButton()->isVisible() == c.question && box.okButton()->isVisible() != c.question &&
                           box.focusWidget() == (c.question ? box.yesButton() : box.okButton());
            if (c.question) {
                const QImage image = vxtest::grabAndKeep(&box, "cmsgbox");
                EXPECT_EQ(QColor(image.pixel(5, 5)), QColor(224, 223, 228));
            }
            c.act(&box);
        });
        // exec returns only after the case's action has closed the box.
        box.exec();
        EXPECT_TRUE(buttonsRight) << c.name;
        EXPECT_EQ(box.Answer(), c.answer) << c.name;
        EXPECT_FALSE(box.isVisible()) << c.name;
    }
}

// The 20x10 red image in the 100x80 box is centred at ((100-20)/2, (80-10)/2) = (40, 35) by
// default, drawn at the origin at its own size for top-left, or fills the box when stretched.
TEST(PictureBox, PlacesTheImageByModeOnTheButtonFace)
{
    vxtest::qtApp();
    QImage source(20, 10, QImage::Format_RGB32);
    source.fill(QColor(200, 0, 0));
    ASSERT_TRUE(source.save("picture.png"));
    CPictureBox box;
    box.resize(100, 80);
    EXPECT_EQ(box.Mode(), kPictureCentred);
    // A failed load leaves no image, so nothing red is painted.
    EXPECT_FALSE(box.Load("missing.bmp"));
    EXPECT_FALSE(box.HasImage());
    EXPECT_FALSE(vxtest::hasColour(box.grab().toImage(), box.rect(), QColor(200, 0, 0)));
    ASSERT_TRUE(box.Load("picture.png"));

    struct Case {
        int mode;
        PictureRect where;
    };
    for (const Case& c : {Case{kPictureTopLeft, {0, 0, 20, 10}}, Case{kPictureCentred, {40, 35, 20, 10}},
                          Case{kPictureStretched, {0, 0, 100, 80}}}) {
        box.SetMode(c.mode);
        EXPECT_EQ(box.ImageRect(), c.where) << c.mode;
        const QImage image = vxtest::grabAndKeep(&box, "picturebox-mode" + std::to_string(c.mode));
        const QRect drawn(c.where.x, c.where.y, c.where.width, c.where.height);
        EXPECT_EQ(QColor(image.pixel(drawn.center())), QColor(200, 0, 0)) << c.mode;
        if (c.mode != kPictureStretched) {
            // Three pixels past the image's corner is still button face, so nothing is drawn
            // beyond the image rect. The stretched mode is skipped because it covers the whole
            // box.
            EXPECT_EQ(QColor(image.pixel(drawn.bottomRight() + QPoint(3, 3))), qc(syscolor::kButtonFace)) << c.mode;
        }
    }
    QFile file("picture.png");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The same file's bytes load from memory as well as from the path.
    EXPECT_TRUE(box.LoadFromStream(file.readAll()));
}

// Shrinking from 300 to 260 hides 40 pixels, which gives 10 steps of 4 pixels and a page of 10.
// OnVScroll returns the pixels the contents move, negative meaning up. For example, PAGEDOWN from
// 1 clamps at 10 and moves (10-1)*4 = 36. SB_THUMBPOSITION leaves the position alone, and only
// SB_THUMBTRACK moves it; a track to 25 clamps at 10, a move of 40 from 0.
TEST(ScrollState, StepsFollowTheRequestAndStayInRange)
{
    ScrollState state;
    state.Initialise(300);
    EXPECT_EQ(state.OnSize(260), 0);
    EXPECT_EQ(state.Maximum(), 10);
    EXPECT_EQ(state.Page(), 10);
    struct Step {
        int code;
        int thumb;
        int pixels;
        int position;
    };
    const Step steps[] = {
        {SB_LINEUP, 0, 0, 0},         {SB_LINEDOWN, 0, -4, 1},    {SB_PAGEDOWN, 0, -36, 10},
        {SB_LINEDOWN, 0, 0, 10},      {SB_PAGEUP, 0, 40, 0},      {SB_THUMBTRACK, 4, -16, 4},
        {SB_THUMBPOSITION, 9, 0, 4},  {SB_BOTTOM, 0, -24, 10},    {SB_TOP, 0, 40, 0},
        {SB_THUMBTRACK, 25, -40, 10}, {SB_ENDSCROLL, 0, 0, 10},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(state.OnVScroll(s.code, s.thumb), s.pixels) << s.code;
        EXPECT_EQ(state.Position(), s.position) << s.code;
    }
    // Growing back scrolls the contents home and removes the range.
    EXPECT_EQ(state.OnSize(300), 40);
    // Returning to the first height moves the contents down by the 40 they had been scrolled and
    // leaves no range.
    EXPECT_EQ(state.Maximum(), 0);
    // With no range, a line step moves nothing.
    EXPECT_EQ(state.OnVScroll(SB_LINEDOWN, 0), 0);
    // Growing past the first height adds no range either.
    EXPECT_EQ(state.OnSize(400), 0);
    EXPECT_EQ(state.Maximum(), 0);
}

TEST(ScrollDialog, ShrinkingBy40PixelsAllowsTenStepsAndGrowingBackRemovesThem)
{
    vxtest::qtApp();
    CScrollDialog dialog;
    dialog.resize(400, 300);
    auto* label = new QLabel("bottom", &dialog);
    label->move(10, 280);
    dialog.show();
    // Initialise is called at the full 300 height; the later shrink to 260 must then give the
    // 10-step range the test expects.
    dialog.Initialise();
    dialog.resize(400, 260);
    // Processing events delivers the resize, so the scroll bar's range is updated before it is
    // read.
    QApplication::processEvents();
    EXPECT_EQ(dialog.ScrollBar()->maximum(), 10);
    dialog.VScroll(SB_BOTTOM);
    // Scrolled to the bottom, the label has moved up by all 40 hidden pixels, from 280 to 240.
    EXPECT_EQ(label->y(), 240);
    EXPECT_EQ(dialog.ScrollBar()->value(), 10);
    dialog.resize(400, 300);
    QApplication::processEvents();
    EXPECT_EQ(dialog.ScrollBar()->maximum(), 0);
    EXPECT_EQ(label->y(), 280);
}

}  // namespace controls_test
