// The transparency block is the program's one record, which a run of the
// tool sets once; the suite runs many passes in one process. So that no
// test depends on which ran before it, each test that reads or changes the
// block's colour index runs in one of these: it gives back the index it
// found, and one whose expected bytes hold index 1 sets it first.
#pragma once

#include <gtest/gtest.h>

#include "gif/layout.hpp"
#include "gif/transparency.hpp"

namespace sheerdot::testing {

class colour_index_fixture : public ::testing::Test {
protected:
    void SetUp() override { found_ = transparency_block()[layout::control_index_offset]; }
    void TearDown() override { set_colour_index(found_); }

private:
    colour_index found_ = 0;
};

class index_one_fixture : public colour_index_fixture {
protected:
    void SetUp() override {
        colour_index_fixture::SetUp();
        set_colour_index(1);
    }
};

}  // namespace sheerdot::testing
