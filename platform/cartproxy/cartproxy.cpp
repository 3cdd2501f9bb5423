// The proxy's objects, its one connection lock and its failure texts.

#include "platform/cartproxy/cartproxy.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/cartproxy/cartproxy_internal.hpp"
#include "platform/curl/curl_transfer.hpp"

namespace cartproxy_detail {
namespace {

// The detail behind the latest failure status, kept so that CDotNetGetErrorDescription can return
// more than a general text.
struct Failure {
    int status = 0;
    std::string text;
};
// Per thread, so a failure on one thread never replaces the text another thread is about to ask
// for.
thread_local Failure tLastFailure;


std::mutex gSinkMutex;
// Set by SetCartProxyDebugSink and read by Debug, both under gSinkMutex; an empty function means
// no debug output.
std::function<void(std::string_view)> gSink;

}  // namespace

// Notes the text and passes the status through, so a caller can write return Fail(...) directly.
int Fail(int status, std::string text) {
    tLastFailure = Failure{status, std::move(text)};
    return status;
}

std::string RedactAddress(std::string_view address) {
    const auto scheme = address.find("://");
    const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    // Up to the last '@', not the first '/', '?' or '#': a password may hold
    // those unencoded, and the address is shown just where it did not parse.
    // An '@' of a path hides a little more than the user name; that is all.
    const auto at = address.rfind('@');
    std::string shown(address);
    if (at != std::string_view::npos && at >= start) shown.erase(start, at + 1 - start);
    return shown;
}

void EnsureCurl() {
    net::EnsureCurlReady();
}

// Why address is no http:// or https:// address with a host; empty when it is one.
std::string AddressProblem(std::string_view address) {
    // The cheap byte checks come first. Bytes of 0x80 and above pass here and are left to curl's
    // parser.
    if (address.empty()) return "the address is empty";
    for (const char c : address)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return "it holds white space or control characters";

    EnsureCurl();
    // Owns the parsed URL handle, so every early return below frees it.
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url) return "out of memory";
    const std::string text(address);
    // curl's own message names why the text is no URL at all.
    if (const CURLUcode rc = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK)
        return curl_url_strerror(rc);
    char* schemePart = nullptr;
    curl_url_get(url.get(), CURLUPART_SCHEME, &schemePart, 0);
    const std::string scheme = schemePart ? schemePart : "";
    curl_free(schemePart);
    // A URL with no scheme leaves schemePart null; scheme is then empty and is refused here.
    if (scheme != "http" && scheme != "https") return "the scheme \"" + scheme + "\" is not http or https";
    // curl forgives "http:/host" and "http:///host"; a service address must
    // name its host right after the "//".
    const auto host = address.find("://");
    if (host == std::string_view::npos || host + 3 >= address.size() ||
        std::string_view("/?#").find(address[host + 3]) != std::string_view::npos)
        return "no host after " + scheme + "://";
    char* hostPart = nullptr;
    const CURLUcode rc = curl_url_get(url.get(), CURLUPART_HOST, &hostPart, 0);
    // A host part that curl reports as present but empty also counts as no host.
    const bool hasHost = rc == CURLUE_OK && hostPart && *hostPart;
    curl_free(hostPart);
    return hasHost ? std::string() : "no host after " + scheme + "://";
}

int CheckServiceAddress(std::string_view address) {
    const std::string problem = AddressProblem(address);
    if (problem.empty()) return 0;
    return Fail(kCartProxyBadAddress, "Bad service address \"" + RedactAddress(address) + "\": " + problem);
}

// Called from calls on other threads as well, hence the lock around the sink.
void Debug(std::string_view line) {
    // The sink is copied under the lock and called after releasing it, so a sink that is slow, or
    // that sets a new sink, does not block gSinkMutex. For example, "a\nb" reaches the sink as the
    // one line "a\\nb".
    std::function<void(std::string_view)> sink;
    {
        std::lock_guard lock(gSinkMutex);
        sink = gSink;
    }
    if (!sink) return;
    // One line each in a line-based log, whatever line breaks the texts carry.
    std::string flat;
    flat.reserve(line.size());
    for (const char c : line) {
        if (c == '\n') flat += "\\n";
        else if (c == '\r') flat += "\\r";
        else flat += c;
    }
    sink(flat);
}

}  // namespace cartproxy_detail

using namespace cartproxy_detail;

namespace {

// One Communication object, kept in gObjects under its handle for as long as it lives.
struct Communication {
    // The thread whose outermost Close erases this object.
    std::thread::id creator;
    std::string address;
    // Computed once at creation and used in every text a person sees, while address, with its user
    // name and password, goes only to curl.
    std::string shownAddress;
    CartProxySettings settings;
    bool debug = false;
    // Empty until CartProxyCancelWhen sets it; an empty function gives calls no cancel check, so
    // they run to their time-out.
    std::function<bool()> cancelled;
};

// Held by one thread from its Initialize to its last Close, or for one call
// made outside them; tDepth counts how often the thread holds it.
std::mutex gConnection;
// Per thread, so the same thread can take the lock again without deadlocking. Only the step from 0
// to 1 locks, and only the step back to 0 unlocks.
thread_local int tDepth = 0;

// Guarded by gConnection.
std::map<CommunicationHandle, Communication> gObjects;
// The handle given out last; NextHandle continues from it, so a closed handle is not given out
// again at once.
CommunicationHandle gLastHandle = 0;

void Acquire() {
    if (tDepth++ == 0) gConnection.lock();
}
void Release() {
    if (--tDepth == 0) gConnection.unlock();
}

// The connection lock for one call, unless the thread already holds it.
class CallScope {
public:
    CallScope() { Acquire(); }
    ~CallScope() { Release(); }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
};

// Runs with the connection lock held. After the largest int it wraps to 1, so handles are never 0
// or negative, and it skips handles still in gObjects. With at most kMaxCartProxyObjects objects
// alive, a free handle is always found.
CommunicationHandle NextHandle() {
    do {
        gLastHandle = gLastHandle == std::numeric_limits<CommunicationHandle>::max() ? 1 : gLastHandle + 1;
    } while (gObjects.count(gLastHandle) != 0);
    return gLastHandle;
}

// parameter is a pointer to the CartProxySettings field that names the line's element, taken from
// this object's own settings; null means an operation without a parameter.
int CallOn(CommunicationHandle handle, std::string_view operation, std::string CartProxySettings::*parameter,
           std::string_view text, std::string* result) {
    // The lock is held until CallService returns. ServiceCall holds views into the object, and no
    // other thread can erase that object from gObjects while the lock is held.
    const CallScope scope;
    const auto it = gObjects.find(handle);
    if (it == gObjects.end())
        return Fail(kCartProxyUnknownHandle, "No Communication object with handle " + std::to_string(handle));
    const Communication& object = it->second;
    const ServiceCall call{object.address,
                           object.shownAddress,
                           object.settings,
                           operation,
                           parameter ? std::string_view(object.settings.*parameter) : std::string_view(),
                           text,
                           object.debug,
                           object.cancelled ? &object.cancelled : nullptr};
    return CallService(call, result);
}

}  // namespace

// Takes the lock and keeps it after returning. Each call must be matched by one Close on the same
// thread.
int Initialize_OBRAN_Norvo_Proxies() {
    Acquire();
    return 0;
}

int Close_OBRAN_Norvo_Proxies() {
    // A Close without a matching Initialize does nothing and still reports success.
    if (tDepth == 0) return 0;
    // Only the outermost Close erases the thread's objects, and it does so before Release while
    // the lock is still held. Objects of other threads stay.
    if (tDepth == 1) std::erase_if(gObjects, [](const auto& entry) {
        return entry.second.creator == std::this_thread::get_id();
    });
    Release();
    return 0;
}

int OBRAN_Norvo_Proxies_Communication__Create(CommunicationHandle* handle, std::string_view endpointConfigurationName,
                                              std::string_view serviceAddress, std::string_view configFilePath,
                                              int debug) {
    const CallScope scope;
    // *handle is cleared before any check, so a failed Create never leaves an old handle in the
    // caller's variable.
    if (!handle) return Fail(kCartProxyUnknownHandle, "No place given for the new object's handle");
    *handle = 0;
    // The address and the configuration file are checked before the object count, so a wrong
    // setting is reported even when the table is full.
    if (const int status = CheckServiceAddress(serviceAddress); status < 0) return status;
    CartProxySettings settings;
    if (const int status = ReadCartProxySettings(std::string(configFilePath), settings); status < 0) return status;
    if (gObjects.size() >= static_cast<std::size_t>(kMaxCartProxyObjects))
        return Fail(kCartProxyTooManyObjects,
                    std::to_string(kMaxCartProxyObjects) + " Communication objects are alive already");

    // Built fully before a handle is taken, so gObjects never holds a half-made object.
    Communication object{std::this_thread::get_id(), std::string(serviceAddress), RedactAddress(serviceAddress),
                         std::move(settings), debug != 0, {}};
    if (object.debug)
        Debug("URL object: " + std::string(endpointConfigurationName) + " for " + object.shownAddress);
    *handle = NextHandle();
    gObjects.emplace(*handle, std::move(object));
    return 0;
}

// Replaces any earlier function; an empty one switches cancelling off for later calls.
int CartProxyCancelWhen(CommunicationHandle handle, std::function<bool()> cancelled) {
    const CallScope scope;
    const auto it = gObjects.find(handle);
    if (it == gObjects.end())
        return Fail(kCartProxyUnknownHandle, "No Communication object with handle " + std::to_string(handle));
    it->second.cancelled = std::move(cancelled);
    return 0;
}

int OBRAN_Norvo_Proxies_Communication_SendGUIData(CommunicationHandle handle, std::string_view cartReportLine) {
    return CallOn(handle, "SendGUIData", &CartProxySettings::guiDataParameter, cartReportLine, nullptr);
}

int OBRAN_Norvo_Proxies_Communication_SendEventData(CommunicationHandle handle, std::string_view eventReportLine) {
    return CallOn(handle, "SendEventData", &CartProxySettings::eventDataParameter, eventReportLine, nullptr);
}

int OBRAN_Norvo_Proxies_Communication_TestWebService(CommunicationHandle handle, std::string& answer) {
    std::string result;
    const int status = CallOn(handle, "TestWebService", nullptr, {}, &result);
    // answer is left untouched on failure, so the caller's earlier text survives.
    if (status >= 0) answer = std::move(result);
    return status;
}

std::string CDotNetGetErrorDescription(int status) {
    if (status >= 0) return "No error";
    // The detailed text is returned only if this thread's latest failure had the same status. For
    // example, after a -2 failure, asking about -4 gives the general text for -4.
    if (tLastFailure.status == status) return tLastFailure.text;
    switch (status) {
        case kCartProxyConfigError: return "The cart service configuration file cannot be read or holds a bad value";
        case kCartProxyBadAddress: return "The cart service address is not an http:// or https:// address with a host";
        case kCartProxyUnknownHandle: return "No such cart service Communication object";
        case kCartProxyCannotConnect: return "Cannot connect to the cart service";
        case kCartProxyTimeout: return "The cart service did not answer in time";
        case kCartProxyTransportError: return "The transfer with the cart service failed";
        case kCartProxyHttpError: return "The cart service answered with an HTTP error";
        case kCartProxySoapFault: return "The cart service answered with a SOAP fault";
        case kCartProxyBadAnswer: return "The cart service's answer cannot be read";
        case kCartProxyBadText: return "The text cannot be sent in an XML message";
        case kCartProxyTooManyObjects: return "Too many cart service Communication objects are alive";
        case kCartProxyCancelled: return "The call to the cart service was given up";
        default: return "Unknown cart service error " + std::to_string(status);
    }
}

// Runs the same checks as Create but notes no failure.
bool IsServiceBaseAddress(std::string_view address) { return AddressProblem(address).empty(); }

// kCartProxyCancelled is not counted as no answer, since the call was given up on this side.
bool CartProxyNoAnswer(int status) {
    return status == kCartProxyCannotConnect || status == kCartProxyTimeout || status == kCartProxyTransportError;
}

// Takes gSinkMutex, which Debug releases before calling the sink, so a sink may call this to
// replace itself.
void SetCartProxyDebugSink(std::function<void(std::string_view line)> sink) {
    std::lock_guard lock(gSinkMutex);
    gSink = std::move(sink);
}
