#include "Tavik/Transport/Serial/SleepInhibitor.h"

#include "Tavik/Core/SystemLog.h"

// GLib's D-Bus headers use "signals" as a member name, which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#pragma pop_macro("signals")

#include <QAtomicInteger>

#include <unistd.h>

#include <utility>

namespace tavik {

namespace {

// Where the system bus listens when the environment does not say.
constexpr const char* defaultSystemBus = "unix:path=/var/run/dbus/system_bus_socket";

// One line per process: a machine without logind would otherwise say so at every open.
QAtomicInteger<int>& reasonLogged()
{
    static QAtomicInteger<int> said{0};
    return said;
}

void logOnce(const QString& reason)
{
    if (reasonLogged().testAndSetRelaxed(0, 1))
        SystemLog::write(QStringLiteral("[Tavik] 잠자기를 막지 못한 채 직렬 선을 연다: ") + reason);
}

struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using Error = std::unique_ptr<GError, ErrorDeleter>;

struct ObjectDeleter {
    void operator()(void* object) const { g_object_unref(object); }
};
template <typename T> using Object = std::unique_ptr<T, ObjectDeleter>;

// One question to logind, walked through on a main context of the asking thread's own: connect and
// sign in, say Hello to the bus, ask for the lock, hang up. Each step has one call out at a time
// and ends in its callback, also when it is stopped.
struct Question {
    GMainContext* context = nullptr;
    GCancellable* stop = nullptr;
    QByteArray why;
    bool done = false;
    QString address;
    Object<GDBusConnection> bus;
    int fd = -1;
    QString failure;

    void fail(GError* raw)
    {
        const Error error(raw);
        if (!g_error_matches(raw, G_IO_ERROR, G_IO_ERROR_CANCELLED))
            failure = QString::fromUtf8(raw->message);
        done = true;
    }

    static void connected(GObject*, GAsyncResult* result, gpointer data)
    {
        auto* q = static_cast<Question*>(data);
        GError* error = nullptr;
        q->bus.reset(g_dbus_connection_new_for_address_finish(result, &error));
        if (!q->bus) {
            q->fail(error);
            if (!q->failure.isEmpty())
                q->failure = q->address + QStringLiteral(": ") + q->failure;
            return;
        }
        // Asked by hand rather than by the library, whose greeting has no time limit.
        g_dbus_connection_call(q->bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "Hello", nullptr, G_VARIANT_TYPE("(s)"),
                               G_DBUS_CALL_FLAGS_NONE, G_MAXINT, q->stop, &Question::greeted, q);
    }

    static void greeted(GObject*, GAsyncResult* result, gpointer data)
    {
        auto* q = static_cast<Question*>(data);
        GError* error = nullptr;
        GVariant* name = g_dbus_connection_call_finish(q->bus.get(), result, &error);
        if (!name)
            return q->fail(error);
        g_variant_unref(name);
        g_dbus_connection_call_with_unix_fd_list(
            q->bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
            "org.freedesktop.login1.Manager", "Inhibit",
            g_variant_new("(ssss)", SleepInhibitor::what, SleepInhibitor::who, q->why.constData(),
                          SleepInhibitor::mode),
            G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr, q->stop, &Question::inhibited,
            q);
    }

    static void inhibited(GObject*, GAsyncResult* result, gpointer data)
    {
        auto* q = static_cast<Question*>(data);
        GError* error = nullptr;
        GUnixFDList* rawFds = nullptr;
        GVariant* reply =
            g_dbus_connection_call_with_unix_fd_list_finish(q->bus.get(), &rawFds, result, &error);
        const Object<GUnixFDList> fds(rawFds);
        if (!reply)
            return q->fail(error);
        gint32 handle = -1;
        g_variant_get(reply, "(h)", &handle);
        g_variant_unref(reply);
        // A copy of our own (close-on-exec): the list's closes with it.
        if (fds && handle >= 0 && handle < g_unix_fd_list_get_length(fds.get()))
            q->fd = g_unix_fd_list_get(fds.get(), handle, &error);
        if (q->fd < 0) {
            if (error)
                g_error_free(error);
            q->failure = QStringLiteral("logind answered without a lock");
        }
        q->done = true;
    }

    // The line goes on without the lock for now, and says so; the question stays open, so that a
    // logind that answers late still gives it.
    static gboolean timeUp(gpointer)
    {
        logOnce(QStringLiteral("the system bus did not answer in time"));
        return G_SOURCE_REMOVE;
    }

    void runUntilDone()
    {
        while (!done)
            g_main_context_iteration(context, TRUE);
    }
};

} // namespace

SleepInhibitor::SleepInhibitor() : m_stop(g_cancellable_new(), g_object_unref) {}

std::shared_ptr<SleepInhibitor> SleepInhibitor::request(const QString& why, std::chrono::milliseconds timeout)
{
    std::shared_ptr<SleepInhibitor> inhibitor(new SleepInhibitor);
    // The system bus as the environment names it now, on a connection of its own: the lock
    // outlives the connection, and a bus that went away since the last open is found again.
    const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS", QLatin1String(defaultSystemBus));
    // The thread ends before the inhibitor does (the destructor stops and joins it).
    inhibitor->m_asking =
        std::thread([self = inhibitor.get(), address, why, timeout] { self->ask(address, why, timeout); });
    return inhibitor;
}

void SleepInhibitor::ask(const QString& address, const QString& why, std::chrono::milliseconds timeout)
{
    Question q;
    q.context = g_main_context_new();
    g_main_context_push_thread_default(q.context);
    q.stop = m_stop.get();
    q.why = why.toUtf8();
    q.address = address;

    GSource* timer = g_timeout_source_new(guint(std::max<qint64>(1, timeout.count())));
    g_source_set_callback(timer, &Question::timeUp, nullptr, nullptr);
    g_source_attach(timer, q.context);

    g_dbus_connection_new_for_address(address.toUtf8().constData(),
                                      G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, q.stop,
                                      &Question::connected, &q);
    q.runUntilDone();
    g_source_destroy(timer);
    g_source_unref(timer);

    // Hang up and let the connection's last events run here, so that nothing of it outlives the
    // context it was made on.
    if (q.bus) {
        bool closed = false;
        g_dbus_connection_close(
            q.bus.get(), nullptr,
            [](GObject* bus, GAsyncResult* result, gpointer data) {
                g_dbus_connection_close_finish(G_DBUS_CONNECTION(bus), result, nullptr);
                *static_cast<bool*>(data) = true;
            },
            &closed);
        while (!closed)
            g_main_context_iteration(q.context, TRUE);
        q.bus.reset();
    }
    while (g_main_context_iteration(q.context, FALSE)) {
    }
    g_main_context_pop_thread_default(q.context);
    g_main_context_unref(q.context);

    if (q.fd >= 0 || !q.failure.isEmpty())
        answered(q.fd, q.failure);
}

SleepInhibitor::~SleepInhibitor()
{
    release();
    if (m_asking.joinable())
        m_asking.join();
}

bool SleepInhibitor::held()
{
    std::lock_guard guard(m_lock);
    return m_fd >= 0;
}

void SleepInhibitor::answered(int fd, const QString& failure)
{
    if (fd < 0) {
        logOnce(failure);
        return;
    }
    std::lock_guard guard(m_lock);
    if (m_released || m_fd >= 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
}

void SleepInhibitor::release()
{
    int fd = -1;
    {
        std::lock_guard guard(m_lock);
        m_released = true;
        fd = std::exchange(m_fd, -1);
    }
    g_cancellable_cancel(m_stop.get());
    if (fd >= 0)
        ::close(fd);
}

void SleepInhibitor::forgetLoggedReasonForTesting()
{
    reasonLogged().storeRelaxed(0);
}

} // namespace tavik
