#pragma once
// What the two libcurl clients (the mail and the cart service) share:
// libcurl's one-time set-up, and a transfer that is given up at once when
// its caller says so.

#include <curl/curl.h>

#include <functional>

namespace net {

// curl_global_init, once per process, before the first handle.
void EnsureCurlReady();

// Runs the transfer of easy, given up as soon as cancelled says so (with
// CURLE_ABORTED_BY_CALLBACK): libcurl's progress callback asks it, and since
// curl_easy_perform would call that only about once a second while the server
// is silent, this lets libcurl run at least every checkMs and asks it itself
// too. A name lookup still under way is left behind, not waited for.
CURLcode PerformCancellable(CURL* easy, const std::function<bool()>& cancelled, int checkMs);

}  // namespace net
