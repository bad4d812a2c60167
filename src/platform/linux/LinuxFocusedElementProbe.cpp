#include "platform/linux/LinuxFocusedElementProbe.h"

#include "app/Logger.h"

#include <QElapsedTimer>
#include <atomic>
#include <atspi/atspi.h>
#include <chrono>
#include <dbus/dbus.h>
#include <deque>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace tolvane {

namespace {

enum class Start { notTried, ready, failed };
std::atomic<Start> atspiStart = Start::notTried;

// libatspi aborts the process on any call after a failed start, so it is started once and used
// only when that worked.
bool atspiReady()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Without a session bus there is no accessibility bus to find; asking would fail anyway.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") && qEnvironmentVariableIsEmpty("AT_SPI_BUS_ADDRESS")) {
            atspiStart = Start::failed;
            return;
        }
        const bool ready = atspi_init() == 0;
        if (ready) {
            atspi_set_timeout(250, 250);
            // Probes run on a thread of their own; the connection's events stay off the GUI
            // thread's main loop, which would otherwise dispatch them beside a running probe.
            atspi_set_main_context(g_main_context_new());
        } else {
            logs::app.info(QStringLiteral("The accessibility bus is not reachable; the focused field is unknown"));
        }
        atspiStart = ready ? Start::ready : Start::failed;
    });
    return atspiStart == Start::ready;
}

// Whether the registry runs on the accessibility bus or can be started there. Without one every
// call would fail or wait out its time-out; asking the bus tells at once.
bool registryPresent()
{
    DBusConnection* bus = atspi_get_a11y_bus();
    if (!bus)
        return false;
    DBusError error;
    dbus_error_init(&error);
    dbus_uint32_t reply = 0;
    const bool present = dbus_bus_start_service_by_name(bus, "org.a11y.atspi.Registry", 0, &reply, &error);
    dbus_error_free(&error);
    return present;
}

qint64 monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Unref {
    void operator()(void* object) const
    {
        if (object)
            g_object_unref(object);
    }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref>;

bool hasState(AtspiAccessible* accessible, AtspiStateType state)
{
    Ref<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
    return states && atspi_state_set_contains(states.get(), state);
}

// The focused descendant of a window, walking the tree breadth first (toolkits without the
// collection interface, Qt among them); at most maxNodes elements and until the deadline.
Ref<AtspiAccessible> focusedByWalking(AtspiAccessible* window, const QElapsedTimer& timer, int budgetMs)
{
    constexpr int maxNodes = 2000;
    std::deque<Ref<AtspiAccessible>> queue;
    queue.emplace_back(static_cast<AtspiAccessible*>(g_object_ref(window)));
    int visited = 0;
    while (!queue.empty() && visited < maxNodes && timer.elapsed() < budgetMs) {
        Ref<AtspiAccessible> node = std::move(queue.front());
        queue.pop_front();
        ++visited;
        Ref<AtspiStateSet> states(atspi_accessible_get_state_set(node.get()));
        if (!states)
            continue;
        if (atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED))
            return node;
        // Lists and tables that manage their descendants may hold thousands of rows.
        if (atspi_state_set_contains(states.get(), ATSPI_STATE_MANAGES_DESCENDANTS))
            continue;
        const int children = atspi_accessible_get_child_count(node.get(), nullptr);
        for (int i = 0; i < children; ++i)
            if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node.get(), i, nullptr))
                queue.emplace_back(child);
    }
    return nullptr;
}

// The focused descendant of a window, through the collection interface where there is one.
Ref<AtspiAccessible> focusedIn(AtspiAccessible* window, const QElapsedTimer& timer, int budgetMs)
{
    Ref<AtspiCollection> collection(atspi_accessible_get_collection_iface(window));
    if (!collection)
        return focusedByWalking(window, timer, budgetMs);
    Ref<AtspiStateSet> states(atspi_state_set_new(nullptr));
    atspi_state_set_add(states.get(), ATSPI_STATE_FOCUSED);
    Ref<AtspiMatchRule> rule(atspi_match_rule_new(states.get(), ATSPI_Collection_MATCH_ALL, nullptr,
        ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, FALSE));
    GError* error = nullptr;
    GArray* matches = atspi_collection_get_matches(collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &error);
    if (error) {
        g_error_free(error);
        return focusedByWalking(window, timer, budgetMs);
    }
    Ref<AtspiAccessible> found;
    if (matches) {
        if (matches->len > 0)
            found.reset(g_array_index(matches, AtspiAccessible*, 0));
        for (guint i = 1; i < matches->len; ++i)
            g_object_unref(g_array_index(matches, AtspiAccessible*, i));
        g_array_free(matches, TRUE);
    }
    return found;
}

QString roleName(AtspiAccessible* accessible, AtspiRole role, bool editable, bool multiLine)
{
    switch (role) {
    case ATSPI_ROLE_PASSWORD_TEXT:
        // Takes text, but never a dictation (an unlock prompt may have taken the focus since the
        // session ended): counted as text nothing may be written into, so the result waits.
        return QStringLiteral("AXStaticText");
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_SPIN_BUTTON:
        return QStringLiteral("AXTextField");
    case ATSPI_ROLE_TERMINAL:
        return QStringLiteral("terminal"); // takes text, but pastes with its own chord
    case ATSPI_ROLE_TEXT:
        if (!editable)
            return QStringLiteral("AXStaticText");
        return multiLine ? QStringLiteral("AXTextArea") : QStringLiteral("AXTextField");
    case ATSPI_ROLE_COMBO_BOX:
        return editable ? QStringLiteral("AXComboBox") : QStringLiteral("AXPopUpButton");
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
        return QStringLiteral("AXButton");
    case ATSPI_ROLE_CHECK_BOX:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
        return QStringLiteral("AXCheckBox");
    case ATSPI_ROLE_RADIO_BUTTON:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
        return QStringLiteral("AXRadioButton");
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
        return QStringLiteral("AXStaticText");
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
        return QStringLiteral("AXImage");
    case ATSPI_ROLE_MENU_ITEM:
        return QStringLiteral("AXMenuItem");
    case ATSPI_ROLE_MENU_BAR:
        return QStringLiteral("AXMenuBar");
    case ATSPI_ROLE_MENU:
        return QStringLiteral("AXMenu");
    case ATSPI_ROLE_TOOL_BAR:
        return QStringLiteral("AXToolbar");
    case ATSPI_ROLE_PAGE_TAB_LIST:
    case ATSPI_ROLE_PAGE_TAB:
        return QStringLiteral("AXTabGroup");
    case ATSPI_ROLE_PROGRESS_BAR:
        return QStringLiteral("AXProgressIndicator");
    case ATSPI_ROLE_SLIDER:
    case ATSPI_ROLE_SCROLL_BAR:
        return QStringLiteral("AXSlider");
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
        return QStringLiteral("AXWindow");
    case ATSPI_ROLE_APPLICATION:
        return QStringLiteral("AXApplication");
    case ATSPI_ROLE_SPLIT_PANE:
        return QStringLiteral("AXSplitGroup");
    case ATSPI_ROLE_COLOR_CHOOSER:
        return QStringLiteral("AXColorWell");
    case ATSPI_ROLE_LEVEL_BAR:
        return QStringLiteral("AXLevelIndicator");
    default:
        break;
    }
    GError* error = nullptr;
    gchar* name = atspi_accessible_get_role_name(accessible, &error);
    if (error)
        g_error_free(error);
    const QString text = name ? QString::fromUtf8(name) : QString();
    g_free(name);
    return text;
}

FocusedElementProbe::Element describe(AtspiAccessible* accessible)
{
    FocusedElementProbe::Element element;
    bool editable = hasState(accessible, ATSPI_STATE_EDITABLE);
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(accessible, &error);
    if (error) {
        g_error_free(error);
    } else {
        element.role = roleName(accessible, role, editable, hasState(accessible, ATSPI_STATE_MULTI_LINE));
        if (role == ATSPI_ROLE_PASSWORD_TEXT)
            editable = false;
    }
    element.editable = editable;
    return element;
}

} // namespace

LinuxFocusedElementProbe::LinuxFocusedElementProbe(int budgetMs, int recheckMs)
    : m_budgetMs(budgetMs)
    , m_recheckMs(recheckMs)
{
}

bool LinuxFocusedElementProbe::knownUnavailable() const
{
    if (atspiStart == Start::failed)
        return true;
    const qint64 since = m_missingSince;
    return since >= 0 && monotonicMs() - since < m_recheckMs;
}

void LinuxFocusedElementProbe::noteRegistry(bool reachable)
{
    const qint64 before = m_missingSince.exchange(reachable ? -1 : monotonicMs());
    if (!reachable && before < 0)
        logs::app.info(QStringLiteral("No accessibility registry answers; the focused field is unknown"));
}

void LinuxFocusedElementProbe::warmUp()
{
    focusedElement();
}

FocusedElementProbe::Answer LinuxFocusedElementProbe::focusedElement()
{
    if (knownUnavailable() || !atspiReady())
        return {};
    QElapsedTimer timer;
    timer.start();
    if (!registryPresent()) {
        noteRegistry(false);
        return {};
    }
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    if (!desktop) {
        noteRegistry(false);
        return {};
    }
    GError* error = nullptr;
    const int apps = atspi_accessible_get_child_count(desktop.get(), &error);
    if (error) {
        g_error_free(error);
        noteRegistry(false);
        return {};
    }
    noteRegistry(true);
    for (int a = 0; a < apps && timer.elapsed() < m_budgetMs; ++a) {
        Ref<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), a, nullptr));
        if (!app)
            continue;
        // Asking this process would wait on its own GUI thread, which is busy asking.
        if (atspi_accessible_get_process_id(app.get(), nullptr) == guint(::getpid()))
            continue;
        const int windows = atspi_accessible_get_child_count(app.get(), nullptr);
        for (int w = 0; w < windows && timer.elapsed() < m_budgetMs; ++w) {
            Ref<AtspiAccessible> window(atspi_accessible_get_child_at_index(app.get(), w, nullptr));
            if (!window || !hasState(window.get(), ATSPI_STATE_ACTIVE))
                continue;
            // A window that is a single widget may hold the focus itself.
            Ref<AtspiAccessible> focused = hasState(window.get(), ATSPI_STATE_FOCUSED)
                ? Ref<AtspiAccessible>(static_cast<AtspiAccessible*>(g_object_ref(window.get())))
                : focusedIn(window.get(), timer, m_budgetMs);
            if (!focused)
                return {}; // the active window reports no focus: nothing to go by
            return { Outcome::focused, describe(focused.get()) };
        }
    }
    return {};
}

} // namespace tolvane
