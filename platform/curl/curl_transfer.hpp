#pragma once
// What the two libcurl clients (the mail and the cart service) share:
// libcurl's one-time set-up, and a transfer that is given up at once when
// its caller says so.

#include <curl/curl.h>

#include <functional>

namespace net {

// curl_global_init, once per process, before the first handle.
void EnsureCurlReady();

// Runs the transfer of easy. curl_easy_perform would look at a progress
// callback only about once a second while the server is silent; this lets
// libcurl run (and so ask the handle's progress callback) at least every
// checkMs and asks cancelled itself too, so a transfer given up ends at once
// with CURLE_ABORTED_BY_CALLBACK.
CURLcode PerformCancellable(CURL* easy, const std::function<bool()>& cancelled, int checkMs);

}  // namespace net
