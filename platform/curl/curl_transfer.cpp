/*
 * Runs one easy handle inside its own multi handle so that the caller's cancel check is asked both
 * by libcurl's progress callback and by the loop itself between polls, each poll waiting at most
 * checkMs. PerformCancellable points the callback at the borrowed predicate, runs the loop, then
 * switches progress off and clears the pointer before returning. EnsureCurlReady uses a once_flag
 * so global initialisation happens a single time per process.
 */
#include "platform/curl/curl_transfer.hpp"

#include <memory>
#include <mutex>

namespace net {

namespace {

std::once_flag gCurlReady;
using Multi = std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)>;

// libcurl's progress callback: non-zero gives the transfer up.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // user is the &cancelled set as CURLOPT_XFERINFODATA in PerformCancellable.
    return (*static_cast<const std::function<bool()>*>(user))() ? 1 : 0;
}

CURLcode Run(CURL* easy, const std::function<bool()>& cancelled, int checkMs) {
    const Multi multi(curl_multi_init(), curl_multi_cleanup);
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    // Kept when the loop leaves through the cancelled() check, which sets no result.
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
        bool done = false;
        int left = 0;
        // Drains every queued message, not only the first match.
        while (const CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                result = message->data.result;
                done = true;
            }
        }
        if (done) break;
        // No transfers left but no DONE message for easy, so nothing usable came back.
        if (running == 0) {
            result = CURLE_GOT_NOTHING;
            break;
        }
        if (cancelled()) break;
        curl_multi_poll(multi.get(), nullptr, 0, checkMs, nullptr);
    }
    // Detaches easy before the multi handle is destroyed, so the caller gets it back unattached.
    curl_multi_remove_handle(multi.get(), easy);
    return result;
}

}  // namespace

void EnsureCurlReady() {
    std::call_once(gCurlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURLcode PerformCancellable(CURL* easy, const std::function<bool()>& cancelled, int checkMs) {
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &cancelled);
#if LIBCURL_VERSION_NUM >= 0x075700
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
#endif
    const CURLcode result = Run(easy, cancelled, checkMs);
    // cancelled lives no longer than this call.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 1L);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, nullptr);
    return result;
}

}  // namespace net
