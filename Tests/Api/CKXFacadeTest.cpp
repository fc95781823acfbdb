#include "LX4/CKXFacade.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Config/CKXConfigManager.h"
#include "Config/CKXRuntimeConfig.h"
#include "Config/CKXSessionTrace.h"
#include "Events/CKXStateImp.h"
#include "Events/CKXWaypointCollManager.h"
#include "Events/CKXWaypointImp.h"
#include "Foundation/CKXString.h"
#include "LX4/CKXAttribute.h"
#include "LX4/CKXState.h"
#include "Support/CKXQueuedWaypoints.h"
#include "Support/CKXScriptedPresenter.h"
#include "Support/CKXTestEnvironment.h"
#include "Support/CKXTestLog.h"
#include "Transcript/CKXSerializer.h"

namespace
{
// A waypoint as text: its name, then per state "|state:attribute=value,...".
std::string Describe(CKXWaypointImp const& waypoint)
{
    // States and attributes are written in the order they are held, so the expected texts pin that
    // order too. One state S with K=1 gives "Mine|S:K=1,": the comma follows every attribute, the
    // last one included.
    std::string text;
    CKXString::ToUTF8(waypoint.GetName(), text);
    for (CKXState* state : waypoint.GetStates())
    {
        std::string name;
        CKXString::ToUTF8(state->GetName(), name);
        text.append("|").append(name).append(":");
        // The attribute list is reached through the implementation type. The cast is unchecked and
        // relies on states being created as that type.
        for (CKXAttribute* attribute : static_cast<CKXStateImp*>(state)->GetAttrs())
        {
            std::string key;
            std::string value;
            CKXString::ToUTF8(attribute->GetName(), key);
            CKXString::ToUTF8(attribute->GetValue(), value);
            text.append(key).append("=").append(value).append(",");
        }
    }
    return text;
}

// Every state gets the attribute K=1, because a state without one is reported by the self check.
// Tests that want such a state add it themselves.
CKXWaypoint* WithStates(wchar_t const* name, std::vector<wchar_t const*> const& states)
{
    CKXWaypoint* waypoint = CKXWaypoint::Create(name);
    for (wchar_t const* name : states)
    {
        CKXState* state = CKXState::Create(name);
        state->AddAttribute(CKXAttribute::Create(L"K", 1));
        waypoint->AddState(state);
    }
    return waypoint;
}

class CKXFacadeTest : public ::testing::Test
{
protected:
    // Runs before the members are destroyed, so the library stops while the environment and the
    // log still exist.
    void TearDown() override { CKXFacade::Uninitialize(nullptr); }

    static void OptIn(bool usageData, bool analytics, LX4_MODE mode = LX4_MODE_RELEASE)
    {
        CKXRuntimeConfig::SetZIBPath(nullptr);
        // The mode and the opt-ins are set before Initialize; the previous test may have left
        // another mode in this static.
        CKXRuntimeConfig::s_mode = mode;
        CKXConfigManager* manager = CKXConfigManager::GetInstance();
        manager->SetLX4OptIn(usageData);
        manager->SetPEXOptIn(analytics);
        CKXConfigManager::ReleaseInstance();
    }

    static void Start(LX4_MODE mode = LX4_MODE_RELEASE)
    {
        // With usage data opted in, HostStart is the first waypoint in the queue, and a test has
        // to take it before it compares its own.
        CKXFacade::Initialize(CKXWaypoint::Create(L"HostStart"), nullptr, nullptr, L"{user}", 1033, 0, 0, 0, mode,
                              L"SN-0001");
    }

    // What reached the queue since the last call, described; the waypoints are released.
    static std::vector<std::string> Queued()
    {
        std::vector<CKXWaypointImp*> const taken = CKXQueuedWaypoints::TakeAll();
        std::vector<std::string> described;
        described.reserve(taken.size());
        for (CKXWaypointImp* waypoint : taken)
            described.push_back(Describe(*waypoint));
        // Released only after Describe has copied the texts out of them.
        CKXQueuedWaypoints::Release(taken);
        return described;
    }

    // Declared before m_log, which is built from it and is destroyed first.
    CKXTestEnvironment m_environment;
    CKXTestLog m_log{m_environment};
};

TEST_F(CKXFacadeTest, EntriesOfALibraryNotStartedReleaseWhatTheyAreGiven)
{
    // Both opt-ins are on, so the refusals below come from the missing start and not from a lack
    // of consent.
    OptIn(true, true);
    CKXFacade::WaypointReached(WithStates(L"A", {L"S"}));
    CKXFacade::WaypointReached(WithStates(L"A", {L"S"}), 2);
    EXPECT_EQ(CKXFacade::WaypointReachedStart(WithStates(L"B", {L"S"})), -1);
    CKXFacade::CommonFileCreate(L"txt", L"new", WithStates(L"Carrier", {L"S"}));
    CKXFacade::OnCrash(WithStates(L"C", {}), 1, 2, 3);
    CKXFacade::Uninitialize(WithStates(L"D", {}));
    EXPECT_EQ(CKXFacade::RegisterAddIn(L"/nowhere"), -1);
    // The ids are empty strings rather than null, so a host can read them before the start.
    EXPECT_STREQ(CKXFacade::GetLX4SessionId(), L"");
    EXPECT_STREQ(CKXFacade::GetLX4UserId(), L"");
    EXPECT_FALSE(CKXFacade::IsLX4Active());
    EXPECT_FALSE(CKXFacade::IsLX4Initialized());
    // None of the calls above may create the collection manager as a side effect.
    EXPECT_EQ(CKXWaypointCollManager::PeekInstance(), nullptr);
}

TEST_F(CKXFacadeTest, CommonEventsCarryTheirAttributesTheHostStatesAndTheAddIn)
{
    OptIn(true, false);
    Start();
    // Proves that the start leaves exactly one waypoint and empties the queue, so the indices
    // below count from the first common event.
    ASSERT_EQ(Queued(), std::vector<std::string>{"HostStart"});

    // A null name is written as UNSET, and a null carrier adds no states.
    CKXFacade::CommonCommandInvoked(nullptr, 7, nullptr);
    // The carrier's states A and B are moved in after the event's own state, while its name is
    // dropped. No add-in was registered, so index 3 gives unknown_addin as the last state.
    CKXFacade::CommonFileCreate(L"dwg", nullptr, WithStates(L"Carrier", {L"A", L"B"}), 3);
    CKXFacade::CommonCommandStart(L"Line", -2, nullptr);
    CKXFacade::CommonCommandEnd(L"Line", nullptr);
    // The size needs more than 32 bits and must come out digit for digit. The counts 1 to 8 all
    // differ, so two swapped arguments would show.
    CKXFacade::CommonFileInput(L"pdf", 1234567890123LL, true, 1, 2, 3, 4, 5, 6, 7, 8, L"Line", nullptr, L"Feature",
                               nullptr);
    // A negative index is treated like any other unknown one and still adds the add-in state.
    CKXFacade::WaypointReached(WithStates(L"Mine", {L"S"}), -5);
    std::vector<std::string> const queued = Queued();
    ASSERT_EQ(queued.size(), 6u);
    EXPECT_EQ(queued[0], "COMMON.COMMAND_INVOKED|COMMON.COMMAND_INVOKED.STATE:COMMON.COMMAND_NAME=UNSET,"
                         "COMMON.COMMAND_CONTEXT=7,");
    EXPECT_EQ(queued[1], "COMMON.FILE_CREATE|COMMON.FILE_CREATE.STATE:COMMON.FILE_CREATE.FILE_TYPE=dwg,"
                         "COMMON.FILE_CREATE.ACTION=UNSET,|A:K=1,|B:K=1,|COMMON.ADDIN_PRODUCT_STATE:"
                         "COMMON.ADDIN_PRODUCT_ID=unknown_addin,");
    EXPECT_EQ(queued[2], "COMMON.COMMAND_START|COMMON.COMMAND_START.STATE:COMMON.COMMAND_NAME=Line,"
                         "COMMON.COMMAND_CONTEXT=-2,");
    EXPECT_EQ(queued[3], "COMMON.COMMAND_END|COMMON.COMMAND_END.STATE:COMMON.COMMAND_NAME=Line,");
    EXPECT_EQ(queued[4], "COMMON.FILE_INPUT|COMMON.FILE_INPUT.STATE:COMMON.FILE_INPUT.FILE_TYPE=pdf,"
                         "COMMON.FILE_INPUT.FILE_SIZE=1234567890123,COMMON.FILE_INPUT.IS_NETWORK_PATH=True,"
                         "COMMON.FILE_INPUT.NUM_2D_OBJECTS=1,COMMON.FILE_INPUT.NUM_3D_OBJECTS=2,"
                         "COMMON.FILE_INPUT.NUM_ANNOTATION_OBJECTS=3,COMMON.FILE_INPUT.NUM_UNKNOWN_OBJECTS=4,"
                         "COMMON.FILE_INPUT.NUM_DISTINCT_XREFS=5,COMMON.FILE_INPUT.NUM_XREF_INSTANCES=6,"
                         "COMMON.FILE_INPUT.NUM_DISTINCT_IMAGE_REFS=7,"
                         "COMMON.FILE_INPUT.NUM_IMAGE_REF_INSTANCES=8,"
                         "COMMON.FILE_INPUT.PREV_OPEN_PRODUCT_LINE=Line,"
                         "COMMON.FILE_INPUT.PREV_OPEN_PRODUCT_RELEASE=UNSET,"
                         "COMMON.FILE_INPUT.PREV_OPEN_PRODUCT_LICENSE_FN=Feature,");
    EXPECT_EQ(queued[5], "Mine|S:K=1,|COMMON.ADDIN_PRODUCT_STATE:COMMON.ADDIN_PRODUCT_ID=unknown_addin,");
    // The trace keeps a null argument apart as NULL, where the event carries UNSET.
    EXPECT_TRUE(m_log.Contains("CKXFacade::CommonFileCreate(\n\tfileExtension=dwg\n\tcreateAction=NULL\n"));
}

TEST_F(CKXFacadeTest, AddInsAnnounceTheirStartAndEnd)
{
    OptIn(true, false);
    Start();
    Queued();
    // A null path is refused before anything is registered, so no start event may appear in the
    // queue.
    EXPECT_EQ(CKXFacade::RegisterAddIn(nullptr), -1);
    EXPECT_TRUE(m_log.Contains("ZIB path can not be NULL."));
    EXPECT_TRUE(Queued().empty());
    // An add-in whose file cannot be read is known by the error form of its ids.
    int const addIn = CKXFacade::RegisterAddIn(L"/no/such/addin.xml");
    ASSERT_GT(addIn, 0);
    // The product id is made of four parts joined by "&", and each part falls back to the same
    // error text when the file gives nothing.
    std::string const product = std::string("COMMON.ADDIN_PRODUCT_STATE:COMMON.ADDIN_PRODUCT_ID=") +
                                "MissingZIBConfig&MissingZIBConfig&MissingZIBConfig&MissingZIBConfig,";
    CKXFacade::WaypointReached(WithStates(L"Tool", {L"S"}), addIn);
    CKXFacade::UnregisterAddIn(addIn);
    // This is the value a refused registration returns. Ending it queues nothing, so the list
    // below has one end event only.
    CKXFacade::UnregisterAddIn(-1);
    EXPECT_EQ(Queued(), (std::vector<std::string>{"COMMON.ADDIN_START|" + product, "Tool|S:K=1,|" + product,
                                                  "COMMON.ADDIN_END|" + product}));
    // Once unregistered, the index is unknown.
    CKXFacade::WaypointReached(WithStates(L"Tool", {L"S"}), addIn);
    EXPECT_EQ(Queued(), std::vector<std::string>{
                            "Tool|S:K=1,|COMMON.ADDIN_PRODUCT_STATE:COMMON.ADDIN_PRODUCT_ID=unknown_addin,"});
}

TEST_F(CKXFacadeTest, TimedWaypointsAreKeptByTheAnalyticsChannel)
{
    // Only analytics is opted in, which is enough for timed waypoints; usage data alone is not, as
    // a later test shows.
    OptIn(false, true);
    Start();
    Queued();
    int const first = CKXFacade::WaypointReachedStart(WithStates(L"First", {L"S"}));
    int const second = CKXFacade::WaypointReachedStart(WithStates(L"Second", {L"S"}));
    ASSERT_GT(first, 0);
    EXPECT_EQ(second, first + 1);
    // An opened waypoint is held back until its end call, so nothing may be queued yet.
    EXPECT_TRUE(Queued().empty());
    // Ending the first must leave the second open. Second is never ended here and is left to the
    // stop in TearDown.
    CKXFacade::WaypointReachedEnd(first);
    EXPECT_EQ(Queued(), std::vector<std::string>{"First|S:K=1,"});
    m_log.Clear();
    // The first end used the handle up. The log was cleared just before, so the message can only
    // come from this repeat.
    CKXFacade::WaypointReachedEnd(first);
    EXPECT_TRUE(m_log.Contains("Invalid waypoint reached."));
}

// The self check of a waypoint handed in by a host runs when the worker takes it from the queue, and reports the
// entry that took the waypoint in: a timed waypoint names the entry that opened it.
TEST_F(CKXFacadeTest, TheTakenWaypointCarriesTheSelfCheckOfTheEntryThatTookItIn)
{
    OptIn(true, true);
    Start();
    Queued();
    // The check marks the empty state E itself with an attribute, then appends a state that names
    // the entry and the reason. The entry's name goes between the two halves, so one pair of texts
    // serves both cases.
    std::string const invalid = "|E:LX4_EMPTY_STATE=,|LX4_INVALID_WAYPOINT:LX4_CHECKING_FUNC=";
    std::string const reason = ",LX4_INVALID_REASON= Empty state ,";

    CKXWaypoint* reached = WithStates(L"Reached", {});
    reached->AddState(CKXState::Create(L"E"));
    CKXFacade::WaypointReached(reached);
    CKXWaypoint* timed = WithStates(L"Timed", {});
    timed->AddState(CKXState::Create(L"E"));
    int const handle = CKXFacade::WaypointReachedStart(timed);
    ASSERT_GT(handle, 0);
    // The timed waypoint reaches the queue here, yet its report must name the entry that opened
    // it, WaypointReachedStart.
    CKXFacade::WaypointReachedEnd(handle);
    // A waypoint that passes the check gets nothing added, which shows that the report is not
    // written for all of them.
    CKXFacade::WaypointReached(WithStates(L"Sound", {L"S"}));
    EXPECT_EQ(Queued(),
              (std::vector<std::string>{"Reached" + invalid + "WaypointReached" + reason,
                                        "Timed" + invalid + "WaypointReachedStart" + reason, "Sound|S:K=1,"}));
}

TEST_F(CKXFacadeTest, WithoutTheAnalyticsChannelATimedWaypointIsReleased)
{
    OptIn(true, false);
    Start();
    EXPECT_EQ(CKXFacade::WaypointReachedStart(WithStates(L"Timed", {L"S"})), -1);
}

TEST_F(CKXFacadeTest, TheSwitchToTrialParticipationKeepsTheSession)
{
    OptIn(true, false);
    // The start splits this value: beta is stored as the mode, and the flag moves to
    // s_bIsEDUProduct.
    Start(static_cast<LX4_MODE>(LX4_MODE_BETA | LX4_MODE_EDU_FLAG));
    EXPECT_EQ(CKXRuntimeConfig::s_mode.load(), LX4_MODE_BETA);
    EXPECT_TRUE(CKXRuntimeConfig::s_bIsEDUProduct.load());
    std::wstring const session = CKXFacade::GetLX4SessionId();
    // A GUID in braces: 32 hex digits, 4 hyphens and 2 braces make 38 characters.
    ASSERT_EQ(session.size(), 38u);
    // Pushed before the switch, so that the empty stack checked afterwards shows that product
    // entries are not carried over, unlike the session, the licence and the locale.
    CKXConfigManager::GetInstance()->GetRuntimeConfig()->PushProductInfo(L"/some/product.xml");

    CKXFacade::SwitchToR8W(L"trial-7");
    EXPECT_EQ(CKXRuntimeConfig::s_mode.load(), LX4_MODE_R8W);
    EXPECT_EQ(CKXFacade::GetLX4SessionId(), session);
    // Fetched again after the switch, since the configuration seen before it may have been
    // replaced.
    CKXConfigManager* manager = CKXConfigManager::GetInstance();
    EXPECT_EQ(manager->GetRuntimeConfig()->GetSessionGuid(), session);
    EXPECT_EQ(manager->GetRuntimeConfig()->GetLicenseInfo().m_serialNumber, L"SN-0001");
    EXPECT_EQ(manager->GetRuntimeConfig()->GetRuntimeLocaleID(), 1033);
    std::vector<CKXRuntimeConfig::RuntimeProductInfo> products;
    manager->GetRuntimeConfig()->GetProductInfoStack(products);
    EXPECT_TRUE(products.empty());
    EXPECT_EQ(manager->GetR8WID(), L"trial-7");
}

TEST_F(CKXFacadeTest, ThePreviousCloseCheckReportsTheNewestSessionThatEndedUncleanly)
{
    std::wstring const older = L"{00000000-0000-4000-8000-000000000100}";
    std::wstring const newer = L"{00000000-0000-4000-8000-000000000200}";
    struct
    {
        LX4_MODE mode;
        bool reported;
    } const cases[] = {{LX4_MODE_RELEASE, false}, {LX4_MODE_BETA, true}};
    for (auto const& c : cases)
    {
        SCOPED_TRACE(static_cast<int>(c.mode));
        CKXScriptedPresenter presenter;
        OptIn(true, false, c.mode);
        Start(c.mode);
        // The id is static and would still hold what the previous case set.
        CKXSerializer::SetXCSessionId(L"");
        CKXSessionTrace const& record = *CKXConfigManager::GetInstance()->GetSessionTrace();
        // Removes what the start itself recorded, so the counts below cover just the four traces
        // added here.
        record.RemoveAllSessionTraces();
        // No process has id 0: these sessions are over. The last one names no session.
        record.AddSessionTrace(older.c_str(), 0, 100);
        record.AddSessionTrace(newer.c_str(), 0, 200);
        record.AddSessionTrace(L"../../elsewhere", 0, 300);
        // The running session also gets process id 0 and the lowest order value, 50. It must be
        // kept because its id is the current one, not because its process is alive.
        record.AddSessionTrace(CKXFacade::GetLX4SessionId(), 0, 50);
        // The stop of the previous case released the log.
        CKXTestLog log(m_environment);

        CKXFacade::CheckPrevCloseStatus(nullptr, L"Product");
        std::vector<CKXSessionTrace::SessionTrace> left;
        record.GetStartedSessionTraces(left);
        if (!c.reported)
        {
            // In release mode the check touches nothing: all four traces stay and no dialog is
            // shown.
            EXPECT_EQ(left.size(), 4u);
            EXPECT_TRUE(presenter.Shown().empty());
            EXPECT_EQ(CKXSerializer::GetXCSessionId(), L"");
        }
        else
        {
            ASSERT_EQ(left.size(), 1u);
            EXPECT_EQ(left[0].sessionId, CKXFacade::GetLX4SessionId());
            // Two sessions ended uncleanly, but one dialog is shown, for the newer. The value 300
            // is higher than 200, yet it belongs to a name that is no session id, so it cannot
            // win.
            EXPECT_EQ(presenter.Shown().size(), 1u);
            EXPECT_EQ(CKXSerializer::GetXCSessionId(), newer);
            EXPECT_TRUE(log.Contains("Unclean close session {00000000-0000-4000-8000-000000000100}"));
            EXPECT_TRUE(log.Contains("Unclean close session {00000000-0000-4000-8000-000000000200}"));
            // The malformed name is removed with the others but never written to the log.
            EXPECT_FALSE(log.Contains("elsewhere"));
        }
        CKXFacade::Uninitialize(nullptr);
    }
}

TEST_F(CKXFacadeTest, AnEducationProductNeverShowsTheOptInDialog)
{
    OptIn(false, false);
    CKXScriptedPresenter presenter;
    Start(static_cast<LX4_MODE>(LX4_MODE_EDU_FLAG));
    // Both values of the second argument are tried, since the flag has to win over either.
    CKXFacade::DisplayOptInDialog(nullptr, false);
    CKXFacade::DisplayOptInDialog(nullptr, true);
    EXPECT_TRUE(presenter.Shown().empty());
    CKXFacade::Uninitialize(nullptr);
    // A second start without the flag, and with null for every text and waypoint. The dialog then
    // appears once, so the presenter does catch dialogs and the flag does not outlast its start.
    CKXFacade::Initialize(nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, LX4_MODE_RELEASE, nullptr);
    CKXFacade::DisplayOptInDialog(nullptr, false);
    EXPECT_EQ(presenter.Shown().size(), 1u);
}
} // namespace
