// The client's start-up texts: the notice, the version line and the usage text.
#pragma once

#include "base/xstring.h"

namespace zu::client {

// "0.2.2-25@" and the build identifier.
adt::string::xstring client_version_text();

// Prints the notice (English, then Chinese), four empty lines and the version line.
void print_start_texts();

// Prints how to start the client, with the default address and port.
void print_usage();

} // namespace zu::client
