/*
 * Drives DNDWidget drags with simulated mouse moves and releases, and checks which widgets hear of
 * them, what result a drop gets and when the drag ends. DragSpy callbacks log into the fixture's
 * one message list as name:message, so the order of events across widgets can be read from it, and
 * an optional answer lets a test act as drop target or source. The later tests use a real EditBox
 * as the target and check its text, selection and caret after a drop. Drags are made with new and
 * no test deletes one; tests read an ended drag only before the next update.
 */
#include "widget_fixture.h"

#include <functional>

using namespace uitest;

namespace {

using Strings = std::vector<std::string>;
using Ids = std::vector<int32_t>;

// Logs every drag message that reaches a widget and lets a test answer it.
class DragSpy : public MappedCommand {
public:
    using Answer = std::function<int(MessageEvent*, DNDWidget*)>;
    DragSpy(Strings* out, std::string name, Answer answer) : m_out(out), m_name(std::move(name)), m_answer(answer) {}
    // Returns 0 for whatever is not a drag message. The message is logged before the answer runs,
    // so when an answer to DNDDrop calls AcceptDrop, the source's DNDEnd lands after that DNDDrop
    // in the list.
    int Execute(UIEvent* event) override
    {
        if (event->Type != UIEvent::eTypeMessage)
            return 0;
        auto* m = static_cast<MessageEvent*>(event);
        const char* what = MessageName(m->MessageCode);
        // The range includes both ends. The null check also protects the string concatenation
        // below.
        if (!what || m->MessageCode < MessageEvent::eMessageDNDBegin || m->MessageCode > MessageEvent::eMessageDNDEnd)
            return 0;
        m_out->push_back(m_name + ":" + what);
        return m_answer ? m_answer(m, dynamic_cast<DNDWidget*>(m->Source)) : 0;
    }

private:
    // Not owned: it points at the fixture's list, shared by the spies of a test, and must outlive
    // them.
    Strings* m_out;
    std::string m_name;
    Answer m_answer;
};

class DragTest : public WidgetTest {
protected:
    // A pickable 40 x 40 composite at (x, 0).
    WidgetComposite* Target(const std::string& name, int x, DragSpy::Answer answer = nullptr)
    {
        auto* w = new WidgetComposite(utlPoint(40, 40), true);
        w->SetAnchorOffset(utlPoint(x, 0));
        w->SetCaptureMouseInput(true);
        w->Enable(true);
        w->SetPickable(true);
        Root()->InsertChild(w);
        // The callback is registered for any event type, which is why Execute has to filter by
        // type and message code itself.
        UIEvent any;
        any.Type = UIEvent::eTypeAny;
        w->AddCallback(any, new DragSpy(&messages, name, answer));
        return w;
    }
    // Builds the answer of a willing target: it marks the drag valid on enter, without which no
    // drop message comes, then on drop runs onDrop and returns dropAnswer. Other drag messages get
    // 1. Both arguments are captured by value because the answer outlives this call.
    static DragSpy::Answer TakesIt(int dropAnswer, std::function<void(DNDWidget*)> onDrop = nullptr)
    {
        return [dropAnswer, onDrop](MessageEvent* m, DNDWidget* d) {
            if (m->MessageCode == MessageEvent::eMessageDNDEnter)
                d->SetTargetValid(true);
            if (m->MessageCode == MessageEvent::eMessageDNDDrop) {
                if (onDrop)
                    onDrop(d);
                return dropAnswer;
            }
            return 1;
        };
    }
    // Counts only what the spy named "source" logged, so a test using this must give its drag
    // source that name.
    size_t Ends() const { return size_t(std::count(messages.begin(), messages.end(), "source:DNDEnd")); }
};

TEST_F(DragTest, MovingAcrossWidgetsEntersAndLeavesEachOnce)
{
    Target("A", 0);
    Target("B", 40);
    Target("C", 80);
    auto* d = new DNDWidget(utlPoint(5, 5), nullptr, nullptr);
    EXPECT_EQ(Router()->GetMouseCapture(), d);
    EXPECT_TRUE(ui->IsActiveDrag(d));
    // Two moves inside each 40 wide target: 10 and 20 in A, 50 and 60 in B, 90 and 95 in C. The
    // second of each pair must log nothing.
    for (int x : {10, 20, 50, 60, 90, 95})
        Move(x, 10);
    EXPECT_EQ(messages, (Strings{"A:DNDEnter", "A:DNDExit", "B:DNDEnter", "B:DNDExit", "C:DNDEnter"}));
    EXPECT_EQ(d->GetAnchorOffset(), utlPoint(95, 10));
    d->SetVisualOffset(-3, -4);
    Move(96, 10);
    // The visual offset is added to the mouse position: 96 - 3 = 93 and 10 - 4 = 6.
    EXPECT_EQ(d->GetAnchorOffset(), utlPoint(93, 6));
    WidgetComposite stranger(utlPoint(1, 1), true);
    EXPECT_EQ(d->InsertChild(&stranger), -1);
    EXPECT_EQ(reports.messages, Strings{"InsertChild disallowed"});
}

TEST_F(DragTest, ATargetThatNeverTakesTheDragGetsNoDrop)
{
    Target("A", 0);
    WidgetComposite* source = Target("source", 200);
    auto* d = new DNDWidget(utlPoint(5, 5), nullptr, source);
    Move(10, 10);
    Release(10, 10);  // not armed yet: arms it
    EXPECT_FALSE(d->HasEnded());
    EXPECT_TRUE(d->IsArmed());
    Release(10, 10);
    EXPECT_TRUE(d->HasEnded());
    EXPECT_EQ(d->GetDropResult(), DNDWidget::eDropNone);
    EXPECT_EQ(Sounds(), Ids{10000026});
    // A's spy has no answer and so never marks the drag valid; the list holds no A:DNDDrop, yet
    // the source still hears of the end.
    EXPECT_EQ(messages, (Strings{"A:DNDEnter", "source:DNDEnd"}));
    EXPECT_FALSE(ui->IsActiveDrag(d));
    EXPECT_FALSE(Root()->HasChild(d));
    EXPECT_EQ(Router()->GetMouseCapture(), nullptr);
    EXPECT_TRUE(ui->IsQueuedForDestruction(d));
    // The ended drag has left the root and the capture but is only queued for destruction, so d
    // can be read up to here and not after the update.
    ui->Update(16);
}

TEST_F(DragTest, DropAnswers)
{
    struct Row {
        const char* what;
        int dropAnswer;
        // A plain function pointer, so the lambdas in the rows cannot capture. A null one turns
        // into an empty std::function, which TakesIt skips.
        void (*onDrop)(DNDWidget*);
        int32_t result;
        bool ended;
    };
    // An unhandled drop ends the drag with no result. Once the target handles it, the call made in
    // onDrop decides, and a deferred or unanswered drop leaves the drag open.
    const Row rows[] = {
        {"ignored", EventHandler::eNotHandled, nullptr, DNDWidget::eDropNone, true},
        {"accepted", EventHandler::eHandledStop, [](DNDWidget* d) { d->AcceptDrop(); }, DNDWidget::eDropAccepted, true},
        {"rejected", EventHandler::eHandledStop, [](DNDWidget* d) { d->RejectDrop(); }, DNDWidget::eDropRejected, true},
        {"deferred", EventHandler::eHandledStop, [](DNDWidget* d) { d->DeferDrop(); }, DNDWidget::eDropDeferred, false},
        {"unanswered", EventHandler::eHandledStop, nullptr, DNDWidget::eDropPending, false},
    };
    for (const Row& row : rows) {
        // Each row needs a re-initialised manager and an empty log, as the loop adds targets of
        // the same names at the same places and Ends counts the whole list.
        ui->Init(nullptr, nullptr, nullptr, utlPoint(1280, 960), utlPoint(1706, 960), &RecordSound, nullptr);
        ui->SetResolution(1280, 960);
        messages.clear();
        Target("A", 0, TakesIt(row.dropAnswer, row.onDrop));
        WidgetComposite* source = Target("source", 200);
        auto* d = new DNDWidget(utlPoint(5, 5), nullptr, source);
        Move(10, 10);
        // One release is enough, because A marked the drag valid on enter. It differs from the
        // last move so that the drop position is seen to come from the release.
        Release(12, 14);
        EXPECT_EQ(d->GetDropPosition(), utlPoint(12, 14)) << row.what;
        EXPECT_EQ(d->GetDropResult(), row.result) << row.what;
        EXPECT_EQ(d->HasEnded(), row.ended) << row.what;
        EXPECT_EQ(Ends(), row.ended ? 1u : 0u) << row.what;
        if (!row.ended) {
            // Still on screen and capturing; losing the capture ends only
            // an unanswered drop.
            EXPECT_TRUE(Root()->HasChild(d));
            EXPECT_EQ(Router()->GetMouseCapture(), d);
            Router()->SetMouseCapture(source);
            EXPECT_EQ(d->HasEnded(), row.result == DNDWidget::eDropPending) << row.what;
            // Ends the deferred drag. The unanswered one ended when the capture moved, so for it
            // this must not send a second DNDEnd.
            d->AcceptDrop();
            EXPECT_TRUE(d->HasEnded());
            EXPECT_EQ(Ends(), 1u) << row.what;
        }
    }
}

// The source hears of the end once, however often scripts accept or
// reject, from the end message or later.
TEST_F(DragTest, ADragEndsOnce)
{
    Target("A", 0, TakesIt(EventHandler::eHandledStop, [](DNDWidget* d) { d->AcceptDrop(); }));
    auto* source = Target("source", 200, [](MessageEvent* m, DNDWidget* d) {
        if (m->MessageCode == MessageEvent::eMessageDNDEnd) {
            // Runs inside the DNDEnd sent because the target accepted, so both calls re-enter a
            // drag that is already ending.
            d->RejectDrop();
            d->AcceptDrop();
        }
        return 1;
    });
    auto* d = new DNDWidget(utlPoint(5, 5), nullptr, source);
    Move(10, 10);
    Release(10, 10);
    d->RejectDrop();
    ui->EndAllDrags();
    EXPECT_EQ(Ends(), 1u);
    EXPECT_TRUE(d->HasEnded());
}

TEST_F(DragTest, DeactivationAndShutdownEndEveryDrag)
{
    WidgetComposite* source = Target("source", 200);
    auto* a = new DNDWidget(utlPoint(5, 5), nullptr, source);
    auto* b = new DNDWidget(utlPoint(5, 5), nullptr, source);
    // Creating the second drag does not end the first, although both are made to take the capture.
    EXPECT_EQ(ui->GetDragCount(), 2u);
    ui->Deactivate();
    EXPECT_EQ(ui->GetDragCount(), 0u);
    EXPECT_EQ(a->GetDropResult(), DNDWidget::eDropRejected);
    EXPECT_EQ(b->GetDropResult(), DNDWidget::eDropRejected);
    EXPECT_EQ(Ends(), 2u);
    ui->Activate();
    ui->Update(16);

    // A destroyed source is forgotten; shutting down ends the drag before
    // the tree goes, so a later deactivation reaches no freed widget.
    auto* c = new DNDWidget(utlPoint(5, 5), nullptr, source);
    ui->DestroyWidget(source, nullptr);
    EXPECT_EQ(c->GetSource(), nullptr);
    auto* other = Target("other", 300);
    // Gives the drag a live source again, so that UnInit has a drag with a source to end.
    c->SetSource(other);
    ui->UnInit();
    EXPECT_EQ(ui->GetDragCount(), 0u);
    ui->Deactivate();
}

// Puts an edit box at (100, 200) holding "abcdef" under a limit of 8, which leaves room for two
// more units.
class EditDropTest : public DragTest {
protected:
    void SetUp() override
    {
        DragTest::SetUp();
        DefineTextures({"Caret"});
        TiXmlDocument doc;
        ASSERT_TRUE(Morvane::ParseXmlText(
            doc, "<EditBox lengthLimit=\"8\"><FontID>Mono12</FontID><Caret><textureDef>Caret</textureDef></Caret>"
                 "<Highlight><textureDef>Caret</textureDef></Highlight>"
                 "<anchorOffset><x>100</x><y>200</y></anchorOffset><size><width>200</width><height>24</height>"
                 "</size><enabled>true</enabled><pickable>true</pickable></EditBox>"));
        box = dynamic_cast<EditBox*>(ui->CreateWidgetFromXML(doc.RootElement()));
        ASSERT_NE(box, nullptr);
        Root()->InsertChild(box);
        box->SetText(u"abcdef");
    }
    DNDWidget* DragText(Widget* source, const std::u16string& text)
    {
        auto* d = new DNDWidget(utlPoint(0, 0), nullptr, source);
        d->Data["type"] = u"text";
        // The expected texts hold only what precedes the newline, so the second line must be
        // neither inserted nor counted against the limit.
        d->Data["text"] = text + u"\nignored";
        return d;
    }
    int X(int index) const { return 100 + index * advance + 1; }  // just right of a character's left edge
    EditBox* box = nullptr;
};

TEST_F(EditDropTest, DroppedTextGoesInSelectedOrIsRejectedOverTheLimit)
{
    WidgetComposite* other = Target("source", 600);
    {
        DNDWidget* d = DragText(other, u"XYZ");
        Move(X(2), 210);
        EXPECT_TRUE(d->IsTargetValid());
        Release(X(2), 210);
        EXPECT_EQ(d->GetDropResult(), DNDWidget::eDropRejected);  // 6 + 3 > 8
        EXPECT_EQ(box->GetText(), u"abcdef");
    }
    {
        // The rejected drop left the text as it was, so this one starts from "abcdef" too: 6 + 2 =
        // 8 just fits. The text goes in at 2, ends up selected as 2 to 4, and the caret follows
        // it.
        DNDWidget* d = DragText(other, u"XY");
        Move(X(2), 210);
        Release(X(2), 210);
        EXPECT_EQ(d->GetDropResult(), DNDWidget::eDropAccepted);
        EXPECT_EQ(box->GetText(), u"abXYcdef");
        EXPECT_EQ(box->GetSelectionStart(), 2);
        EXPECT_EQ(box->GetSelectionEnd(), 4);
        EXPECT_EQ(box->GetCaret(), 4u);
    }
}

TEST_F(EditDropTest, TextDraggedWithinTheBoxMoves)
{
    box->SelectAll();
    box->SetText(u"abcdef");
    // Select "bc", drop it inside itself: only the selection goes.
    auto shiftRight = [] { return KeyDown(39, UIEvent::eModShift); };
    Router()->SetKeyboardFocus(box);
    // Home puts the caret at 0, Right at 1, and two shifted Rights select 1 to 3, which is "bc".
    Send(KeyDown(36));
    Send(KeyDown(39));
    Send(shiftRight());
    Send(shiftRight());
    ASSERT_EQ(box->GetSelectionEnd(), 3);
    {
        DNDWidget* d = DragText(box, u"bc");
        Move(X(2), 210);
        Release(X(2), 210);
        EXPECT_EQ(d->GetDropResult(), DNDWidget::eDropAccepted);
        EXPECT_EQ(box->GetText(), u"abcdef");
        EXPECT_FALSE(box->HasSelection());
    }
    Send(KeyDown(36));
    Send(KeyDown(39));
    Send(shiftRight());
    Send(shiftRight());
    {
        DNDWidget* d = DragText(box, u"bc");
        // Index 5 is counted before the move. Taking out "bc" leaves "adef" and shifts the target
        // to 5 - 2 = 3, giving "ade" + "bc" + "f" with 3 to 5 selected.
        Move(X(5), 210);
        Release(X(5), 210);
        EXPECT_EQ(d->GetDropResult(), DNDWidget::eDropAccepted);
        EXPECT_EQ(box->GetText(), u"adebcf");
        EXPECT_EQ(box->GetSelectionStart(), 3);
        EXPECT_EQ(box->GetSelectionEnd(), 5);
        EXPECT_EQ(box->GetCaret(), 5u);
    }
}

}  // namespace
