#include "explorer.h"

namespace explore {
void write_web_report(const Report&, const std::string&) {}
}
