/*
 * Checks that a registry holding one shared object per type gives null for a type it does not have
 * yet, refuses a second object of the same type without replacing the first, and lists the first
 * registered type first.
 */
#include "app/state.h"

#include <gtest/gtest.h>

namespace tarnbeck::app {
namespace {

struct First { int value = 1; };
struct Second { int value = 2; };

TEST(StateRegistry, FindsEachServiceByTypeAndKeepsTheFirstRegistration) {
  StateRegistry registry;
  EXPECT_EQ(registry.get<First>(), nullptr);
  EXPECT_TRUE(registry.manage(std::make_shared<First>()));
  EXPECT_TRUE(registry.manage(std::make_shared<Second>()));
  EXPECT_FALSE(registry.manage(std::make_shared<First>(First{7})));
  EXPECT_EQ(registry.get<First>()->value, 1);
  EXPECT_EQ(registry.get<Second>()->value, 2);
  auto order = registry.registered_types();
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0], std::type_index(typeid(First)));
}

}  // namespace
}  // namespace tarnbeck::app
