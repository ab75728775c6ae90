// DarureTableView over the engine table view, the gallery layer over the engine's paging
// scroll view, and the radio menu: questions, reports, swipes and taps through the GL view.
#include <climits>

#include "LobbyTestSupport.h"
#include "engine/base/Containers.h"
#include "engine/scene/MenuItem.h"
#include "engine/widgets/TableView.h"
#include "lobby/DarureTableView.h"
#include "lobby/GalleryScrollLayer.h"
#include "lobby/RadioStandardMenu.h"

using namespace engine;
using namespace lobbytest;

namespace {

// Tests three script-driven widgets through recorded handler calls and touches fed to the GL view.
// For the table, a native responder stands in for the script: it receives a record with each
// event, writes its answer into that record and logs what it saw, so a test compares the logs with
// the table's state. The gallery and radio tests need no answers and look only at recorded calls,
// offsets and button states. Animations and flings advance only when a test runs frames, so values
// read straight after a touch are those before any animation step.
constexpr int kTable = 30;

// The table's Lua function, played natively: 50-point rows, `count` of them, each asked row
// filled into the offered cell or a new one.
class TableTest : public LobbyTest {
protected:
    // The responder captures the fixture, so count and fill can be changed at any time, but
    // creating a table already asks its questions: a test must set them before create.
    void SetUp() override {
        LobbyTest::SetUp();
        script.responders[kTable] = [this](const Call& c) { answer(c); };
    }
    void answer(const Call& c) {
        ASSERT_EQ(c.args.size(), 2u);
        ASSERT_EQ(c.args[1].text, "DarureTableViewLuaDelegateObject");
        auto* r = static_cast<DarureTableViewLuaDelegateObject*>(c.args[1].object);
        const int event = c.intArg(0);
        // Logged for every event before the answer is given, so tables and indexes run parallel to
        // events().
        tables.push_back(r->getTableView());
        indexes.push_back(r->getIndex());
        switch (event) {
        case DarureTableViewLuaDelegateTypeCellSizeForTable: r->setTableViewCellSize(Size(300, 50)); break;
        case DarureTableViewLuaDelegateTypeNumberOfCellsInTableView: r->setNumberOfCells(count); break;
        case DarureTableViewLuaDelegateTypeTableCellAtIndex:
            offered.push_back(r->getTableViewCell());
            // An offered cell already sits in the record and is reused by leaving it there; a new
            // one is made only when nothing was offered.
            if (fill && !r->getTableViewCell()) r->setTableViewCell(TableViewCell::create());
            break;
        case DarureTableViewLuaDelegateTypeTableCellTouched: touched.push_back(static_cast<int>(r->getIndex())); break;
        case DarureTableViewLuaDelegateTypeTableCellSelected:
            // A deselection is logged as -1, so a press and release on row 0 reads {0, -1}.
            selected.push_back(r->getTableViewCellSelected() ? static_cast<int>(r->getTableViewCell()->getIdx()) : -1);
            break;
        }
    }
    std::vector<int> events() const { return script.firstInts(kTable); }
    // A 300 x 200 table at (100, 100): row i of the visible top-down list spans world y
    // 300 - 50 (i + 1) .. 300 - 50 i while the list is at its start.
    DarureTableView* place(DarureTableView* t) {
        t->setPosition(Point(100, 100));
        scene->addChild(t);
        return t;
    }

    unsigned count = 100;
    bool fill = true;
    std::vector<TableView*> tables;
    std::vector<unsigned> indexes;
    std::vector<TableViewCell*> offered;
    std::vector<int> touched, selected;
};

TEST_F(TableTest, CreateAsksSizeAndCountThenTheVisibleRowsTopDown) {
    DarureTableView* t = DarureTableView::create(kTable, Size(300, 200));
    ASSERT_NE(t, nullptr);
    // One question for the size, one for the count, then one for each of the 200 / 50 = 4 rows
    // that fit in the view.
    EXPECT_EQ(events(), (std::vector<int>{1, 3, 2, 2, 2, 2}));
    // The record already knew its table view while create was still running.
    for (TableView* seen : tables) EXPECT_EQ(seen, t);
    // No event carried an index before the first row was asked.
    EXPECT_EQ(indexes[0], UINT_MAX);
    EXPECT_EQ(indexes[1], UINT_MAX);
    EXPECT_EQ(std::vector<unsigned>(indexes.begin() + 2, indexes.end()), (std::vector<unsigned>{0, 1, 2, 3}));
    for (TableViewCell* c : offered) EXPECT_EQ(c, nullptr); // nothing to reuse yet
    EXPECT_EQ(t->getContentSize(), Size(300, 5000));
    // The y axis points up, so the top of the 5000-point list shows when the container is moved
    // down by 4800. Row 0 is then at the top of the content, from 4950 to 5000.
    EXPECT_EQ(t->getContentOffset(), Point(0, 200 - 5000));
    EXPECT_EQ(t->getDirection(), kScrollViewDirectionVertical);
    EXPECT_EQ(t->getVerticalFillOrder(), kTableViewFillTopDown);
    ASSERT_NE(t->cellAtIndex(0), nullptr);
    EXPECT_EQ(t->cellAtIndex(0)->getPosition(), Point(0, 5000 - 50));
    EXPECT_EQ(t->cellAtIndex(4), nullptr);
    EXPECT_EQ(t->getTag(), kNodeTagInvalid);

    // A later size question still shows the index of the last row asked.
    indexes.clear();
    t->reloadData();
    EXPECT_EQ(indexes[0], 3u);
    // The log was not cleared, so entries 0 to 3 come from create and 4 to 7 from the reload.
    EXPECT_EQ(offered.size(), 8u);
    EXPECT_NE(offered[4], nullptr); // the reload offers the recycled cells
}

TEST_F(TableTest, ThreeArgumentCreateSetsTheTagAndNoHandlerGivesNothing) {
    DarureTableView* t = DarureTableView::create(kTable, Size(300, 200), 42);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getTag(), 42);
    const size_t before = script.calls.size();
    // A handler of zero or below makes create fail before it asks the script anything, as the
    // unchanged call count shows.
    EXPECT_EQ(DarureTableView::create(0, Size(300, 200)), nullptr);
    EXPECT_EQ(DarureTableView::create(-3, Size(300, 200), 1), nullptr);
    EXPECT_EQ(script.calls.size(), before);
}

TEST_F(TableTest, NoCellsMeansNoCellQuestion) {
    count = 0;
    DarureTableView* t = DarureTableView::create(kTable, Size(300, 200));
    EXPECT_EQ(events(), (std::vector<int>{1, 3}));
    EXPECT_EQ(t->getUsedCellCount(), 0u);
    EXPECT_EQ(t->getContentSize(), Size(300, 200)); // never smaller than the view
}

TEST_F(TableTest, ARowTheScriptLeavesEmptyGetsAnEmptyCell) {
    fill = false;
    DarureTableView* t = DarureTableView::create(kTable, Size(300, 200));
    for (unsigned i = 0; i < 4; ++i) {
        TableViewCell* c = t->cellAtIndex(i);
        ASSERT_NE(c, nullptr) << i;
        EXPECT_EQ(c->getIdx(), i);
        EXPECT_EQ(c->getParent(), t->getContainer());
    }
}

TEST_F(TableTest, ScrollingRecyclesRowsAndOffersThemForReuse) {
    DarureTableView* t = place(DarureTableView::create(kTable, Size(300, 200)));
    // Drops the four empty offers made during create, leaving only those caused by scrolling.
    offered.clear();
    down(1, 200, 150);
    move(1, 200, 200);
    move(1, 200, 250); // the list moved up by 100 points
    // At -4700 the view shows content y 4700 to 4900. Row i spans 5000 - 50 (i + 1) to 5000 - 50
    // i, so row 2 is at the top and row 5 at the bottom.
    EXPECT_EQ(t->getContentOffset().y, -4800 + 100);
    EXPECT_EQ(t->cellAtIndex(0), nullptr);
    EXPECT_EQ(t->cellAtIndex(1), nullptr);
    for (unsigned i = 2; i <= 5; ++i) EXPECT_NE(t->cellAtIndex(i), nullptr) << i;
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_NE(offered[0], nullptr);
    EXPECT_NE(offered[1], nullptr);
    // Two rows left and two came in, each newcomer taking a recycled cell, so four cells stay in
    // use and the queue is empty.
    EXPECT_EQ(t->getUsedCellCount(), 4u);
    EXPECT_EQ(t->getQueuedCellCount(), 0u);
    up(1, 200, 250);
    frames(300); // fling, then back inside the limits
    EXPECT_GE(t->getContentOffset().y, -4800);
    EXPECT_LE(t->getContentOffset().y, 0);
    EXPECT_FALSE(t->isScheduled("deaccelerateScrolling"));
}

TEST_F(TableTest, ATapReportsSelectionAndTheTouchedRowADragOnlyTheSelection) {
    place(DarureTableView::create(kTable, Size(300, 200)));
    // World y 275 lies in row 0's span, 250 to 300; 110 below lies in row 3's, 100 to 150.
    down(1, 200, 275); // row 0
    EXPECT_EQ(selected, (std::vector<int>{0}));
    up(1, 200, 275);
    EXPECT_EQ(selected, (std::vector<int>{0, -1}));
    EXPECT_EQ(touched, (std::vector<int>{0}));
    down(2, 200, 110); // row 3
    up(2, 200, 110);
    EXPECT_EQ(touched, (std::vector<int>{0, 3}));

    selected.clear();
    down(3, 200, 160);
    // The finger moves from 160 to 180 and stays on row 2, so it is the movement, not a change of
    // row, that stops the touched report.
    move(3, 200, 180);
    up(3, 200, 180);
    EXPECT_EQ(selected, (std::vector<int>{2, -1}));
    EXPECT_EQ(touched, (std::vector<int>{0, 3}));
    EXPECT_EQ(events().back(), DarureTableViewLuaDelegateTypeTableCellSelected);
}

TEST_F(TableTest, WithoutAFunctionTheRecordsLastAnswersStand) {
    DarureTableView* t = DarureTableView::create(kTable, Size(300, 200));
    t->unregisterScriptDelegateHandler();
    EXPECT_EQ(script.removed, (std::vector<int>{kTable}));
    const size_t before = script.calls.size();
    // The questions are not sent, and the table lays itself out from the 100 cells and 300 x 50
    // size still in the record.
    t->reloadData();
    EXPECT_EQ(script.calls.size(), before);
    EXPECT_EQ(t->getNumberOfCells(), 100u);
    EXPECT_EQ(t->getCellSize(), Size(300, 50));
}

TEST_F(TableTest, TheRecordKeepsItsOwnFieldsBetweenEvents) {
    DarureTableViewLuaDelegateObject* r = DarureTableViewLuaDelegateObject::create(nullptr, nullptr, 7);
    EXPECT_EQ(r->getIndex(), 7u);
    EXPECT_EQ(r->getTableViewCellSize(), Size(0, 0));
    EXPECT_EQ(r->getNumberOfCells(), 0u);
    EXPECT_FALSE(r->getTableViewCellSelected());
    TableViewCell* c = TableViewCell::create();
    // The record holds one reference to its cell, taken when the cell is set and given back when
    // it is replaced by null.
    const unsigned held = c->getReferenceCount();
    r->setTableViewCell(c);
    EXPECT_EQ(c->getReferenceCount(), held + 1); // a fresh cell outlives the frame's pool
    r->setTableViewCell(nullptr);
    EXPECT_EQ(c->getReferenceCount(), held);
}

// ---- gallery --------------------------------------------------------------------------------

constexpr int kGallery = 60;

// A 1000-point-wide gallery over 4000 points of content, which makes four pages, numbered 0 to 3,
// with page n at rest at x = -1000 n.
class GalleryTest : public LobbyTest {
protected:
    void SetUp() override {
        LobbyTest::SetUp();
        g = GalleryScrollLayer::create(Size(1000, 400), nullptr);
        g->setPosition(Point(0, 100));
        g->setDirection(kScrollViewDirectionHorizontal);
        g->setContentSize(Size(4000, 400));
        g->setPagingEnabled(true);
        // Registered after the other setters, so whatever they report stays out of the recorded
        // calls.
        g->registerScriptDelegateHandler(kGallery);
        scene->addChild(g);
    }
    float x() const { return g->getContentOffset().x; }
    std::vector<int> pages() const {
        std::vector<int> out;
        for (const Call& c : script.callsOf(kGallery))
            if (c.intArg(0) == kScrollViewScriptDidChangePage) out.push_back(static_cast<int>(c.args[1].number));
        return out;
    }
    // A drag of `steps` moves of `by` points from x = `from`, then released.
    void drag(int id, float from, float by, int steps) {
        down(id, from, 300);
        float at = from;
        // The position is advanced before each move is sent, so the finger lifts at from + by *
        // steps without an extra step.
        for (int i = 0; i < steps; ++i) move(id, at += by, 300);
        up(id, at, 300);
    }
    GalleryScrollLayer* g = nullptr;
};

TEST_F(GalleryTest, OneQuickMoveBeyondThePageDistanceTurnsOnePage) {
    EXPECT_EQ(g->getPageCount(), 4);
    EXPECT_FLOAT_EQ(g->getPageMaxMovedDistance(), 30);
    down(1, 500, 300);
    move(1, 469, 300); // 31 points
    EXPECT_EQ(pages(), (std::vector<int>{1}));
    EXPECT_FALSE(g->isDragging());
    move(1, 300, 300);
    // No frame has run since the swipe, so the page animation has not moved the row yet, and the
    // later move to 300 had no effect.
    EXPECT_FLOAT_EQ(x(), -31); // moved with the finger, then the drag ended
    up(1, 300, 300);
    frames(20);
    // The release does not undo the page turn that is already animating.
    EXPECT_FLOAT_EQ(x(), -1000);
    EXPECT_EQ(g->getCurPage(), 1);
    EXPECT_EQ(pages(), (std::vector<int>{1}));

    drag(2, 300, 40, 1); // back again
    frames(20);
    EXPECT_FLOAT_EQ(x(), 0);
    EXPECT_EQ(pages(), (std::vector<int>{1, 0}));
}

TEST_F(GalleryTest, SlowDragsNeverTurnAPageAndSettleByThePageRule) {
    // The page distance is compared with a single move, not with the total: sixty steps of 10 stay
    // below 30 each, although together they cover 600 points.
    drag(1, 900, -10, 60); // 600 points in 10-point steps
    EXPECT_TRUE(pages().empty());
    EXPECT_FLOAT_EQ(x(), -600);
    frames(1); // the one deceleration step: 10 points more
    EXPECT_FLOAT_EQ(x(), -610);
    // 610 / 1000 is 0.61 of a page, which gives page 0.
    EXPECT_EQ(pages(), (std::vector<int>{0})); // rounds down: the gallery's drags set no swipe
    frames(15);
    EXPECT_FLOAT_EQ(x(), 0);

    // From page 1, 49 steps and the final step end at -1500: page 1 again.
    g->setContentOffset(Point(-1000, 0), false);
    // 49 steps of 10 lead from -1000 to -1490, and the deceleration step adds 10. At -1500 the row
    // is 1.5 pages along, which still gives page 1.
    drag(2, 950, -10, 49);
    frames(1);
    EXPECT_FLOAT_EQ(x(), -1500);
    frames(15);
    EXPECT_FLOAT_EQ(x(), -1000);
    EXPECT_EQ(g->getCurPage(), 1);
}

TEST_F(GalleryTest, ASwipeAtTheLastPageOnlyEndsTheDrag) {
    g->setPage(3, false);
    // Cleared after setPage, so that a report from it cannot be mistaken for one from the swipe.
    script.calls.clear();
    down(1, 500, 300);
    // 40 points are enough for a swipe, but there is no page 4 to turn to. The row rests at 1000 -
    // 4000 = -3000.
    move(1, 460, 300);
    EXPECT_FALSE(g->isDragging());
    EXPECT_TRUE(pages().empty());
    up(1, 460, 300);
    frames(20);
    EXPECT_FLOAT_EQ(x(), -3000); // pulled back inside
    EXPECT_EQ(g->getCurPage(), 3);
    EXPECT_TRUE(pages().empty());
}

TEST_F(GalleryTest, AVerticalGalleryRoundsUpFromAQuarterPage) {
    // Paging is off while the axis and size change and on again afterwards, so it starts from the
    // new layout of 1600 / 400 = 4 pages.
    g->setPagingEnabled(false);
    g->setDirection(kScrollViewDirectionVertical);
    g->setContentSize(Size(1000, 1600));
    g->setPagingEnabled(true);
    // With 400-point pages, -500 is 1.25 pages and rounds up to 2, while -480 is 1.2 and stays at
    // 1. Likewise -100 is exactly a quarter and gives 1, and -99 falls just short and gives 0.
    const struct {
        float y;
        int page;
    } cases[] = {{-500, 2}, {-480, 1}, {-99, 0}, {-100, 1}};
    for (const auto& c : cases) {
        g->getContainer()->setPosition(Point(0, c.y));
        g->relocateContainer(true);
        // The page is chosen at once; the container only reaches it over the following frames.
        EXPECT_EQ(g->getCurPage(), c.page) << c.y;
        frames(15);
        EXPECT_FLOAT_EQ(g->getContentOffset().y, -400.0f * c.page) << c.y;
    }
}

TEST_F(LobbyTest, EngineScrollViewNeedsThreePointsAcrossAndFlingsOneStep) {
    ScrollView* v = ScrollView::create(Size(400, 300), nullptr);
    v->setDirection(kScrollViewDirectionHorizontal);
    v->setContentSize(Size(2000, 300));
    scene->addChild(v);
    down(1, 200, 200);
    // This step of 2.5 points moves nothing but still advances the touch point: the next step
    // counts as 20 points, not 22.5.
    move(1, 197.5f, 200);
    EXPECT_FLOAT_EQ(v->getContentOffset().x, 0);
    move(1, 177.5f, 200);
    EXPECT_FLOAT_EQ(v->getContentOffset().x, -20);
    up(1, 177.5f, 200);
    // The single fling step repeats the last move of 20 points, then the scheduled deceleration
    // ends.
    frames(1);
    EXPECT_FLOAT_EQ(v->getContentOffset().x, -40);
    EXPECT_FALSE(v->isScheduled("deaccelerateScrolling"));

    v->setDirection(kScrollViewDirectionVertical);
    down(2, 200, 200);
    // On the vertical axis one point is enough, so the three-point threshold applies only across.
    move(2, 200, 201);
    EXPECT_FLOAT_EQ(v->getContentOffset().y, 1);
    up(2, 200, 201);
}

// ---- radio menu -----------------------------------------------------------------------------

class RadioTest : public LobbyTest {
protected:
    void SetUp() override {
        LobbyTest::SetUp();
        Array* items = Array::create();
        for (int i = 0; i < 2; ++i) {
            // Buttons are 100 points wide around their centres, so x = 480, used later, falls in
            // the gap between 330 and 630.
            MenuItemSprite* item = MenuItemSprite::create(Sprite::createWithSpriteFrame(frame(100, 100)),
                                                          Sprite::createWithSpriteFrame(frame(100, 100)));
            item->setPosition(Point(i == 0 ? -200 : 200, 0)); // world centres (280, 320), (680, 320)
            item->setTag(i);
            item->registerScriptTapHandler(200 + i);
            items->addObject(item);
        }
        menu = RadioStandardMenu::createWithArray(items);
        scene->addChild(menu);
    }
    MenuItem* item(int i) const { return static_cast<MenuItem*>(menu->getChildByTag(i)); }
    size_t presses(int i) const { return script.callsOf(200 + i).size(); }
    RadioStandardMenu* menu = nullptr;
};

TEST_F(RadioTest, ATapTogglesTheButtonsLookAndPressesIt) {
    EXPECT_TRUE(Director::getInstance()->getTouchDispatcher()->isRegistered(menu));
    down(1, 280, 320);
    EXPECT_FALSE(item(0)->isSelected()); // nothing changes until the touch ends
    up(1, 280, 320);
    EXPECT_TRUE(item(0)->isSelected());
    EXPECT_EQ(presses(0), 1u);
    EXPECT_EQ(script.callsOf(200)[0].intArg(1), kMenuItemEventActivate);
    // A second tap switches the look back but is still a press, so the handler hears both.
    down(2, 290, 330);
    up(2, 290, 330);
    EXPECT_FALSE(item(0)->isSelected());
    EXPECT_EQ(presses(0), 2u);

    down(3, 280, 320); // ends on the other button
    move(3, 680, 320);
    up(3, 680, 320);
    EXPECT_EQ(presses(0), 2u);
    EXPECT_EQ(presses(1), 0u);
    EXPECT_FALSE(item(1)->isSelected());
    EXPECT_EQ(menu->getState(), kMenuStateWaiting);
}

// The menu behaves as if it kept one choice for all fingers: a touch that begins replaces it, even
// with nothing, and a touch that ends presses only if it is over the chosen button. In the first
// case B replaces 0 with 1, so A lifts on 0 in vain and B presses 1. In the third both fingers
// press, so a press does not use the choice up.
TEST_F(RadioTest, TwoFingersPressTheButtonOfTheTouchThatBeganLast) {
    // Fingers A (1) and B (2); each step puts a finger down or lifts it over button 0, button 1
    // or the space between them (-1).
    struct Step {
        bool down;
        int id;
        int button;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        size_t presses0, presses1;
    } cases[] = {
        {"A on 0, B on 1, A up on 0, B up on 1", {{true, 1, 0}, {true, 2, 1}, {false, 1, 0}, {false, 2, 1}}, 0, 1},
        {"A on 0, B on 1, B up on 1, A up on 0", {{true, 1, 0}, {true, 2, 1}, {false, 2, 1}, {false, 1, 0}}, 0, 1},
        {"A and B on 0, A up, B up", {{true, 1, 0}, {true, 2, 0}, {false, 1, 0}, {false, 2, 0}}, 2, 0},
        {"A on 0, B between, A up on 0", {{true, 1, 0}, {true, 2, -1}, {false, 1, 0}, {false, 2, -1}}, 0, 0},
        {"A on 1, B on 0, A up on 1, B up on 0", {{true, 1, 1}, {true, 2, 0}, {false, 1, 1}, {false, 2, 0}}, 1, 0},
    };
    const float xs[] = {280, 680};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script.calls.clear();
        for (const Step& st : c.steps) {
            const float x = st.button < 0 ? 480 : xs[st.button];
            if (st.down)
                down(st.id, x, 320);
            else
                up(st.id, x, 320);
        }
        EXPECT_EQ(presses(0), c.presses0);
        EXPECT_EQ(presses(1), c.presses1);
        for (int i = 0; i < 2; ++i) {
            size_t pressed = i == 0 ? c.presses0 : c.presses1;
            // Each press flips the look, so an odd number of presses leaves the button selected.
            EXPECT_EQ(item(i)->isSelected(), pressed % 2 == 1) << "button " << i;
            // The menu is shared by the cases, so a button left selected would upset the next
            // case's parity.
            if (item(i)->isSelected()) item(i)->unselected();
        }
    }
}

TEST_F(RadioTest, ADisabledMenuPressesNothingAndForgetsWhatItSaw) {
    down(1, 680, 320);
    menu->setEnabled(false);
    // Disabling affects where a touch begins, not where it ends: this one had already made its
    // choice.
    up(1, 680, 320);
    EXPECT_EQ(presses(1), 1u); // began while enabled
    down(2, 680, 320);
    up(2, 680, 320);
    EXPECT_EQ(presses(1), 1u);
    menu->setEnabled(true);
    down(3, 680, 320);
    up(3, 680, 320);
    EXPECT_EQ(presses(1), 2u);
    // Two presses in total have switched the look on and off again.
    EXPECT_FALSE(item(1)->isSelected());

    // A cancelled touch takes its choice with it too.
    down(4, 680, 320);
    cancel(4);
    menu->setEnabled(false);
    down(5, 680, 320);
    // Enabled again before the finger lifts, so only the start of touch 5 can rule out a press: it
    // began while disabled, and the choice of touch 4 is gone.
    menu->setEnabled(true);
    up(5, 680, 320);
    EXPECT_EQ(presses(1), 2u);
}

} // namespace
