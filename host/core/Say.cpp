/*
 * Starts a message with the program's name and, if given, the command's.
 */
#include "host/core/Say.h"

#include <ostream>

std::ostream& say(std::ostream& err, std::string_view command) {
    err << "marionette-host: ";
    if (!command.empty()) err << command << ": ";
    return err;
}
