#pragma once
#include <string>

namespace pv::host {

// Hands an https URL to the desktop's opener (found on PATH, no shell, the URL as the only
// argument). Throws the refusal or the operating system's error text.
void openUrl(const std::string& url);

}  // namespace pv::host
