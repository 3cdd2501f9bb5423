#pragma once
// What the parts of the service client share; not for callers.

#include <functional>
#include <string>
#include <string_view>

#include "platform/cartproxy/cartproxy.hpp"

namespace cartproxy_detail {

// Notes the calling thread's latest failure for CDotNetGetErrorDescription
// and returns its status.
int Fail(int status, std::string text);

// The address without its user name and password, for every text a person sees.
std::string RedactAddress(std::string_view address);

// Why address is not http:// or https:// with a host; empty when it is.
std::string AddressProblem(std::string_view address);
// 0 for http:// or https:// with a host, else kCartProxyBadAddress (noted).
int CheckServiceAddress(std::string_view address);

// libcurl's one-time set-up, before its first use in the process.
void EnsureCurl();

// Hands a line to the debug sink, if one is set.
void Debug(std::string_view line);

// One SOAP call of `operation`. parameter empty: the operation takes none.
struct ServiceCall {
    std::string_view address;       // as given, user and password included
    std::string_view shownAddress;  // without them
    const CartProxySettings& settings;
    std::string_view operation;
    std::string_view parameter;
    std::string_view text;
    bool debug = false;
    const std::function<bool()>* cancelled = nullptr;  // none: the call runs to its time-out
};

// 0 when the service answered <operation>Response; result (when not null)
// receives the text of its <operation>Result. A failure status otherwise.
int CallService(const ServiceCall& call, std::string* result);

}  // namespace cartproxy_detail
