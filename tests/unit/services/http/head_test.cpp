#include "services/http/head.hpp"

#include <gtest/gtest.h>

namespace quorvel::http {
namespace {

// The edges of each class: a success test that also took 300, or a redirect
// test that took 400, would send the bandwidth figures or the updater on
// with an answer that is no body.
TEST(HttpStatus, ClassesEndAtTheirHundreds) {
    struct Case {
        std::uint16_t status;
        bool success;
        bool redirect;
    };
    const Case cases[] = {
        {0, false, false},  // no status line was read
        {199, false, false}, {200, true, false}, {299, true, false},
        {300, false, true},  {399, false, true}, {400, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_success_status(c.status), c.success) << c.status;
        ResponseHead head;
        head.status = c.status;
        head.has_location = true;
        EXPECT_EQ(head.is_redirect(), c.redirect) << c.status;
    }
}

}  // namespace
}  // namespace quorvel::http
