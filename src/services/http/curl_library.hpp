// libcurl, opened at the first transfer instead of linked.
//
// Linked, libcurl and the libraries it brings (TLS, SSH, LDAP, Kerberos,
// RTMP, HTTP/2, IDN, PSL: a dozen of them) are mapped and relocated before
// main runs, about 8 ms of every start although most runs make no transfer
// until after the window is up. Opened on first use, that cost moves to the
// first transfer, which runs on a worker thread. The functions keep libcurl's
// own declarations (its headers); only the binding is late.
#pragma once

#include <curl/curl.h>

#include "base/result.hpp"

namespace quorvel::http {

/// The libcurl functions the transfers use.
struct CurlLibrary {
    CURL* (*easy_init)() = nullptr;
    void (*easy_cleanup)(CURL* easy) = nullptr;
    CURLcode (*easy_setopt)(CURL* easy, CURLoption option, ...) = nullptr;
    CURLcode (*easy_getinfo)(CURL* easy, CURLINFO info, ...) = nullptr;
    const char* (*easy_strerror)(CURLcode code) = nullptr;
    curl_slist* (*slist_append)(curl_slist* list, const char* text) = nullptr;
    void (*slist_free_all)(curl_slist* list) = nullptr;
    CURLM* (*multi_init)() = nullptr;
    CURLMcode (*multi_add_handle)(CURLM* multi, CURL* easy) = nullptr;
    CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* easy) = nullptr;
    CURLMcode (*multi_perform)(CURLM* multi, int* running) = nullptr;
    CURLMsg* (*multi_info_read)(CURLM* multi, int* queued) = nullptr;
    CURLMcode (*multi_poll)(CURLM* multi, curl_waitfd* extra, unsigned extra_count, int timeout_ms,
                            int* ready) = nullptr;
    CURLMcode (*multi_wakeup)(CURLM* multi) = nullptr;
};

/// libcurl, opened and globally initialised by the first call (any thread;
/// later calls wait for the first and share its result), or why it could not
/// be opened: "failed to load the HTTP library: " and the loader's text.
[[nodiscard]] Result<const CurlLibrary*> curl_library();

}  // namespace quorvel::http
