#pragma once
// Pieces of URL building shared by the API client and the event subscriber.

#include <string>
#include <string_view>

namespace ulvane::api {

// Every byte except ASCII letters, digits and "-._~" becomes "%XX" (upper-case hex), so that
// "&", "#", "+", blanks and non-ASCII text reach the server exactly as typed.
std::string percent_encode(std::string_view text);

// The base URL without any trailing "/" (a text of slashes only becomes empty).
std::string trim_trailing_slashes(std::string_view url);

// "404 Not Found"; a status without a standard phrase reads "599 <unknown status code>".
std::string status_text(long status);

}  // namespace ulvane::api
