#include "base/os_error.hpp"

#include <system_error>

namespace quorvel {

std::string os_error_text(int error_number) {
    return std::generic_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

Error os_error(int error_number) { return make_error(os_error_text(error_number)); }

}  // namespace quorvel
