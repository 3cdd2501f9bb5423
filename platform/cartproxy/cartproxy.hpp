#pragma once
// Client of the cart-management web service: the operations of the service's
// proxy library (create a Communication object, send a cart report line or an
// event line, ask for the service's test text), spoken as SOAP 1.2 over HTTP
// or HTTPS.
//
// One connection at a time in the whole process: Initialize takes the
// connection lock for the calling thread (counted, so the same thread may take
// it again), Close gives it back and releases the thread's objects when the
// count returns to 0. A call made without Initialize takes the lock for its
// own duration; a call from the thread that holds it goes straight on. Never
// wait for another thread that may want the lock while holding it.
//
// Every operation returns a status: 0 or more on success, one of the negative
// kCartProxy... codes on failure. CDotNetGetErrorDescription names the
// failure. No description and no debug line ever carries the user name or
// password of an address. Nothing here throws or needs a Qt application.

#include <functional>
#include <string>
#include <string_view>

using CommunicationHandle = int;  // 0: none

// Failure statuses, one per kind of failure.
inline constexpr int kCartProxyConfigError = -1;     // app.config unreadable, not well-formed or out of range
inline constexpr int kCartProxyBadAddress = -2;      // not http:// or https:// with a host
inline constexpr int kCartProxyUnknownHandle = -3;   // no such Communication object
inline constexpr int kCartProxyCannotConnect = -4;   // host not found, connection refused
inline constexpr int kCartProxyTimeout = -5;         // no connection or no whole answer in time
inline constexpr int kCartProxyTransportError = -6;  // TLS or transfer broke off
inline constexpr int kCartProxyHttpError = -7;       // an HTTP status other than 2xx, without a SOAP fault
inline constexpr int kCartProxySoapFault = -8;       // the service answered with a SOAP fault
inline constexpr int kCartProxyBadAnswer = -9;       // an answer that is not the expected envelope
inline constexpr int kCartProxyBadText = -10;        // a text XML cannot carry (bad UTF-8, control characters)
inline constexpr int kCartProxyTooManyObjects = -11; // kMaxCartProxyObjects already alive
inline constexpr int kCartProxyCancelled = -12;      // given up through CartProxyCancelWhen

// Objects left alive at once (those created outside Initialize stay until the
// creating thread's next Close that brings its count to 0).
inline constexpr int kMaxCartProxyObjects = 64;
// Bigger answers are refused (kCartProxyBadAnswer).
inline constexpr long kMaxCartProxyAnswerBytes = 1024 * 1024;

// What app.config may set, with the values used when it does not.
struct CartProxySettings {
    std::string serviceNamespace = "http://tempuri.org/";
    std::string contractName = "ICartStatusService";
    std::string guiDataParameter = "guiData";      // element that carries SendGUIData's line
    std::string eventDataParameter = "eventData";  // element that carries SendEventData's line
    int connectTimeoutSeconds = 5;
    int callTimeoutSeconds = 15;  // the whole call, connection included
};

// Reads app.config (an XML <configuration><appSettings> with <add key=""
// value=""/> entries; keys ServiceNamespace, ContractName, GUIDataParameter,
// EventDataParameter, ConnectTimeoutSeconds, CallTimeoutSeconds, matched
// without regard to case; other keys and elements are ignored). A missing
// file (or an empty path) leaves the defaults. Returns 0, or
// kCartProxyConfigError with a description naming the file and the problem.
int ReadCartProxySettings(const std::string& configFilePath, CartProxySettings& settings);

int Initialize_OBRAN_Norvo_Proxies();
int Close_OBRAN_Norvo_Proxies();

// Creates an object for serviceAddress with the settings of configFilePath.
// debug != 0 sends every request envelope and every answer or failure to the
// debug sink. endpointConfigurationName only names the object in debug lines.
int OBRAN_Norvo_Proxies_Communication__Create(CommunicationHandle* handle, std::string_view endpointConfigurationName,
                                              std::string_view serviceAddress, std::string_view configFilePath,
                                              int debug);
// Calls on the object are given up (kCartProxyCancelled) as soon as
// cancelled returns true: it is asked on the calling thread at least every
// kCartProxyCancelCheckMs while a call waits, so nothing the service does
// holds a program that ends. Returns 0, or kCartProxyUnknownHandle.
int CartProxyCancelWhen(CommunicationHandle handle, std::function<bool()> cancelled);
inline constexpr long kCartProxyCancelCheckMs = 50;

// Each of these waits for the service's answer (at most the call time-out).
int OBRAN_Norvo_Proxies_Communication_SendGUIData(CommunicationHandle handle, std::string_view cartReportLine);
int OBRAN_Norvo_Proxies_Communication_SendEventData(CommunicationHandle handle, std::string_view eventReportLine);
int OBRAN_Norvo_Proxies_Communication_TestWebService(CommunicationHandle handle, std::string& answer);

// For the calling thread's latest failure with this status, its detailed
// text; otherwise a general text for the status.
std::string CDotNetGetErrorDescription(int status);

// True for a base address the service can be reached under: http:// or
// https:// followed by a host name or address (what Create accepts).
bool IsServiceBaseAddress(std::string_view address);

// True when the service gave no answer at all (no connection, time-out,
// transfer broke off), false for an answer that says no and for success.
bool CartProxyNoAnswer(int status);

// Where debug lines go; none by default. Called on the thread that makes the
// call, while it holds the connection lock: the sink must not call in here.
void SetCartProxyDebugSink(std::function<void(std::string_view line)> sink);
