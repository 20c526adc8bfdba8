#include "host/Live.h"

#include <ostream>

int runLive(const LiveOptions&, std::ostream&, std::ostream& err) {
    err << "marionette-host: live is not built yet\n";
    return 1;
}
