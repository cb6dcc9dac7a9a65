#include <gtest/gtest.h>

#include "app/common/page_turn/controller_actions.h"

namespace quillary::page_turn {
namespace {

TEST(ControllerActions, StartsWithoutActionsAndCallsTheTurnWithItsStep) {
    ControllerActions actions;
    EXPECT_FALSE(actions.turn);
    EXPECT_FALSE(actions.start);
    EXPECT_FALSE(actions.menu);
    EXPECT_EQ(actions.direction, catalog::ReadingDirection::leftToRight);
    int turned = 0;
    actions.turn = [&turned](int step) { turned += step; };
    actions.direction = catalog::ReadingDirection::rightToLeft;
    (*actions.turn)(-1);
    (*actions.turn)(+1);
    (*actions.turn)(+1);
    EXPECT_EQ(turned, 1);
}

}  // namespace
}  // namespace quillary::page_turn
