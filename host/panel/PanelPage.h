// The web panel's one page: its HTML with its style and script inside, compiled into the
// program from host/panel/ (nothing is read from the disk, nothing fetched from elsewhere).
#pragma once

#include <string>

const std::string& panelPage();
