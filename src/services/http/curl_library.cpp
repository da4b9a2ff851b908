#include "services/http/curl_library.hpp"

#include <string>

#include "base/dynamic_library.hpp"

namespace quorvel::http {

namespace {

// The soname of the libcurl that the headers describe (its ABI 4).
constexpr const char* library_name = "libcurl.so.4";

Result<CurlLibrary> open_library() {
    // Never closed: the worker thread and its handles live for the process.
    void* library = dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return make_error("failed to load the HTTP library: " + dynamic_loader_error());
    CurlLibrary api;
    CURLcode (*global_init)(long flags) = nullptr;
    std::string error;
    const bool bound = bind_function(library, "curl_global_init", global_init, error) &&
                       bind_function(library, "curl_easy_init", api.easy_init, error) &&
                       bind_function(library, "curl_easy_cleanup", api.easy_cleanup, error) &&
                       bind_function(library, "curl_easy_setopt", api.easy_setopt, error) &&
                       bind_function(library, "curl_easy_getinfo", api.easy_getinfo, error) &&
                       bind_function(library, "curl_easy_strerror", api.easy_strerror, error) &&
                       bind_function(library, "curl_slist_append", api.slist_append, error) &&
                       bind_function(library, "curl_slist_free_all", api.slist_free_all, error) &&
                       bind_function(library, "curl_multi_init", api.multi_init, error) &&
                       bind_function(library, "curl_multi_add_handle", api.multi_add_handle, error) &&
                       bind_function(library, "curl_multi_remove_handle", api.multi_remove_handle, error) &&
                       bind_function(library, "curl_multi_perform", api.multi_perform, error) &&
                       bind_function(library, "curl_multi_info_read", api.multi_info_read, error) &&
                       bind_function(library, "curl_multi_poll", api.multi_poll, error) &&
                       bind_function(library, "curl_multi_wakeup", api.multi_wakeup, error);
    if (!bound) return make_error("failed to load the HTTP library: " + error);
    if (const CURLcode code = global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
        return make_error(std::string("failed to load the HTTP library: ") + api.easy_strerror(code));
    }
    return api;
}

}  // namespace

Result<const CurlLibrary*> curl_library() {
    // A function-local static: the first caller opens, concurrent ones wait.
    static const Result<CurlLibrary> opened = open_library();
    if (!opened) return make_error(opened.error());
    return &*opened;
}

}  // namespace quorvel::http
