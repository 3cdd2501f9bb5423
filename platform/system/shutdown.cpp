#include "platform/system/shutdown.hpp"

#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVariant>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "platform/system/guarded.hpp"

namespace sys {
namespace {

Guarded<std::function<int(const ShutdownRequest&)>> g_handler;

constexpr int kNoBus = 1;
constexpr int kRefused = 2;
constexpr int kCallTimeoutMs = 10000;

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");

std::uint64_t RealtimeMicroseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

// When the login manager will shut down, in its microseconds; 0 when nothing
// is pending or it cannot say.
std::uint64_t PendingShutdown(QDBusConnection& bus) {
    QDBusMessage get = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kManager << QStringLiteral("ScheduledShutdown");
    const QDBusMessage reply = bus.call(get, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return 0;
    const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().at(0)).variant();
    if (!value.canConvert<QDBusArgument>()) return 0;
    const QDBusArgument argument = qvariant_cast<QDBusArgument>(value);
    if (argument.currentSignature() != QStringLiteral("(st)")) return 0;
    QString kind;
    quint64 usec = 0;
    argument.beginStructure();
    argument >> kind >> usec;
    argument.endStructure();
    return usec;
}

}  // namespace

int RequestLogindShutdown(const ShutdownRequest& request) {
    // One caller at a time: both use the same named connection.
    static std::mutex busMutex;
    std::lock_guard lock(busMutex);

    // A connection of our own, opened for this request and closed after it:
    // the shared systemBus() would stay broken for the whole run if the bus
    // was not up the first time we asked.
    const QString name = QStringLiteral("roreru947-shutdown");
    int result = kNoBus;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SystemBus, name);
        const std::uint64_t when =
            RealtimeMicroseconds() + static_cast<std::uint64_t>(std::max(request.noticeSeconds, 0)) * 1000000u;
        // A new request replaces the pending one: asking again while one no
        // later than ours is pending would only put the power-off back.
        const std::uint64_t pending = bus.isConnected() ? PendingShutdown(bus) : 0;
        if (pending != 0 && pending <= when) {
            result = 0;
        } else if (bus.isConnected()) {
            // The wall message is a courtesy; the shutdown goes ahead without it.
            QDBusMessage wall = QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("SetWallMessage"));
            wall << QString::fromStdString(request.message) << true;
            bus.call(wall, QDBus::Block, kCallTimeoutMs);

            QDBusMessage schedule =
                QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("ScheduleShutdown"));
            schedule << (request.reboot ? QStringLiteral("reboot") : QStringLiteral("poweroff"))
                     << static_cast<quint64>(when);
            const QDBusMessage reply = bus.call(schedule, QDBus::Block, kCallTimeoutMs);
            result = reply.type() == QDBusMessage::ReplyMessage ? 0 : kRefused;
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return result;
}

int RequestShutdown(const ShutdownRequest& request) {
    const auto handler = g_handler.get();
    return handler ? handler(request) : RequestLogindShutdown(request);
}

void SetShutdownHandler(std::function<int(const ShutdownRequest&)> handler) { g_handler.set(std::move(handler)); }

}  // namespace sys
