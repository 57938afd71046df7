/*
 * Checks how the UI event router hands focus, mouse capture, modal state and input events to
 * widgets. Probe widgets append an entry to a shared log for what reaches them, and the tests
 * compare the whole log, so the order of delivery matters as much as the set of receivers. Input
 * is queued first and delivered only when ProcessInput or ProcessEvents runs. Inserting widgets
 * and setting up state may log too, which is why the log is cleared just before the part under
 * test.
 */
#include "ui_fixture.h"

using namespace uitest;

TEST_F(UIManagerTest, FocusCaptureAndModalSequences)
{
    auto* a = Place(new Probe(&log, "A"), 0, 0, 10, 10);
    auto* b = Place(new Probe(&log, "B"), 0, 0, 10, 10);
    Root()->InsertChild(a);
    Root()->InsertChild(b);
    UIEventRouter* r = Router();
    log.clear();

    r->SetKeyboardFocus(a);
    r->SetKeyboardFocus(a);  // a second Received, no Lost
    r->SetKeyboardFocus(b);
    r->ReleaseKeyboardFocus(a);  // below the top: nothing
    r->ReleaseKeyboardFocus(b);
    EXPECT_EQ(log, (Log{"A:FocusReceived", "A:FocusReceived", "A:FocusLost", "B:FocusReceived", "B:FocusLost"}));
    EXPECT_EQ(r->GetKeyboardFocus(), nullptr);

    log.clear();
    r->SetMouseCapture(a);
    r->SetMouseCapture(a);  // nothing
    // Captures stack: b goes on top of a, and releasing b hands the capture back, which is the
    // last A:CaptureReceived in the log.
    r->SetMouseCapture(b);
    r->ReleaseMouseCapture(b);
    EXPECT_EQ(log, (Log{"A:CaptureReceived", "A:CaptureLost", "B:CaptureReceived", "B:CaptureLost",
                        "A:CaptureReceived"}));
    r->ReleaseMouseCapture(a);

    // Releasing the top modal releases its focus; the new top becomes modal again.
    r->SetModal(a);
    r->SetModal(b);
    // b holds both the modal state and the focus, so the one ReleaseModal below has to undo both,
    // focus first.
    r->SetKeyboardFocus(b);
    log.clear();
    r->ReleaseModal(b);
    EXPECT_EQ(log, (Log{"B:FocusLost", "A:BecameModal"}));
    EXPECT_EQ(r->GetKeyboardFocus(), nullptr);
    EXPECT_EQ(r->GetModal(), a);
    r->ReleaseModal(a);
}

TEST_F(UIManagerTest, MousePixelsBecomeUIUnitsAndReachCaptureThenPickedThenMapper)
{
    ui->SetResolution(1920, 1080);
    RecordMapper();
    auto* a = Place(new Probe(&log, "A"), 80, 80, 20, 20);
    // C lies far from the mouse position, so it can receive the event only through the capture.
    auto* c = Place(new Probe(&log, "C"), 500, 500, 20, 20);
    Root()->InsertChild(a);
    Root()->InsertChild(c);
    Router()->SetMouseCapture(c);
    log.clear();
    Queue(Mouse(MouseEvent::eMouseDown, 100, 100));
    ui->ProcessInput();
    // 100 / 1.1254396 + 0.5 and 100 / 1.125 + 0.5 truncate to 89.
    EXPECT_EQ(ui->GetCursor()->x, 89);
    EXPECT_EQ(ui->GetCursor()->y, 89);
    EXPECT_EQ(log, (Log{"C:MouseDown", "C:Mouse", "A:MouseDown", "A:Mouse", "mapper"}));

    // The capture widget is also the picked one: once.
    Router()->SetMouseCapture(a);
    log.clear();
    Queue(Mouse(MouseEvent::eMouseDown, 100, 100));
    ui->ProcessInput();
    EXPECT_EQ(log, (Log{"A:MouseDown", "A:Mouse", "mapper"}));

    // A drag leaves the cursor where it was.
    Queue(Mouse(MouseEvent::eMouseDrag, 1000, 1000));
    ui->ProcessInput();
    EXPECT_EQ(ui->GetCursor()->x, 89);
}

TEST_F(UIManagerTest, HoverAndTheModalFilter)
{
    RecordMapper();
    auto* a = Place(new Probe(&log, "A"), 0, 0, 50, 50);
    auto* m = Place(new Probe(&log, "M"), 100, 100, 50, 50);
    auto* inside = Place(new Probe(&log, "I"), 10, 10, 10, 10);
    Root()->InsertChild(a);
    Root()->InsertChild(m);
    // The child's offset counts from its parent: 10 inside M at 100 covers 110 to 120 on screen.
    // So 115 hits the child, while 140 hits M alone. An event for the child then climbs to M.
    m->InsertChild(inside);
    log.clear();

    Queue(Mouse(MouseEvent::eMouseMove, 5, 5));
    Queue(Mouse(MouseEvent::eMouseMove, 500, 500));  // Exit without Enter over empty space
    ui->ProcessInput();
    EXPECT_EQ(log, (Log{"A:Enter", "A:MouseMove", "A:Mouse", "mapper", "A:Exit", "mapper"}));

    Queue(Mouse(MouseEvent::eMouseMove, 5, 5));
    ui->ProcessInput();
    Router()->SetModal(m);  // the hovered widget gets Exit and stays hovered
    log.clear();
    Queue(Mouse(MouseEvent::eMouseMove, 6, 6));  // outside the modal widget: no Enter, nothing more
    ui->ProcessInput();
    EXPECT_EQ(log, Log{});
    Queue(Mouse(MouseEvent::eMouseMove, 300, 300));  // old hover gets Exit; empty space reaches the mapper
    ui->ProcessInput();
    EXPECT_EQ(log, (Log{"A:Exit", "mapper"}));
    log.clear();
    Queue(Mouse(MouseEvent::eMouseClicked, 140, 140));  // the modal widget itself: stopped
    Queue(Mouse(MouseEvent::eMouseClicked, 115, 115));  // inside it: delivered
    ui->ProcessInput();
    EXPECT_EQ(log, (Log{"I:Clicked", "I:Mouse", "M:Clicked", "M:Mouse", "mapper"}));

    // Keys reach the focus widget but not the mapper while anything is modal.
    Router()->SetKeyboardFocus(inside);
    log.clear();
    Queue(Key('W'));
    ui->ProcessInput();
    EXPECT_EQ(log, (Log{"I:KeyDown", "I:Keyboard", "M:KeyDown", "M:Keyboard"}));
    Router()->ReleaseModal(m);
    log.clear();
    Queue(Key('W'));
    ui->ProcessInput();
    // With nothing modal the key gets as far as the mapper, which comes after any widgets.
    EXPECT_EQ(log.back(), "mapper");
}

TEST(UIEventRouterTest, EventsBeforeInitializeAreDroppedAndQueuedDuringProcessingDelivered)
{
    // Locals die in reverse order: the router first, then the root, then the log the root writes
    // to. Keep this order of declaration.
    Log log;
    Probe root(&log, "R", utlPoint(100, 100));
    Place(&root, 0, 0, 100, 100);
    log.clear();
    UIEventRouter router;
    auto* early = new MouseEvent;
    early->EventCode = MouseEvent::eMouseClicked;
    router.QueueEvent(early);
    ASSERT_EQ(router.Initialize(&root), 0);
    router.ProcessEvents();
    EXPECT_EQ(log, Log{});

    // The size check ends the chain. The first two clicks find fewer than four entries and each
    // queue another; the third finds at least four. One ProcessEvents call thus delivers three
    // clicks and leaves the queue empty.
    root.onClick = [&] {
        if (log.size() < 4) {
            auto* again = new MouseEvent;
            again->EventCode = MouseEvent::eMouseClicked;
            router.QueueEvent(again);
        }
    };
    auto* first = new MouseEvent;
    first->EventCode = MouseEvent::eMouseClicked;
    router.QueueEvent(first);
    router.ProcessEvents();
    EXPECT_EQ(log, (Log{"R:Clicked", "R:Mouse", "R:Clicked", "R:Mouse", "R:Clicked", "R:Mouse"}));
    EXPECT_EQ(router.GetQueuedCount(), 0u);
}

TEST_F(UIManagerTest, ADestroyedHandlerLeavesNothingInTheRouter)
{
    auto* a = Place(new Probe(&log, "A"), 0, 0, 50, 50);
    auto* b = Place(new Probe(&log, "B"), 100, 100, 50, 50);
    Root()->InsertChild(a);
    Root()->InsertChild(b);
    UIEventRouter* r = Router();
    Queue(Mouse(MouseEvent::eMouseMove, 5, 5));
    ui->ProcessInput();
    ASSERT_EQ(r->GetHovered(), a);
    // b sits below a in the focus stack, so it must get the focus back when a goes.
    r->SetKeyboardFocus(b);
    r->SetKeyboardFocus(a);
    r->SetMouseCapture(a);
    r->SetModal(a);
    log.clear();
    Root()->RemoveChild(a);
    delete a;
    EXPECT_EQ(r->GetKeyboardFocus(), b);
    EXPECT_EQ(r->GetMouseCapture(), nullptr);
    EXPECT_EQ(r->GetModal(), nullptr);
    EXPECT_EQ(r->GetHovered(), nullptr);
    // The single entry also shows that the dying widget is sent no FocusLost, CaptureLost or Exit.
    EXPECT_EQ(log, Log{"B:FocusReceived"});
}
