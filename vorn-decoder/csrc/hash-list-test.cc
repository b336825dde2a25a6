/*
 * Tests HashList with int keys and values: Insert must return the existing element for a repeated
 * key, even when keys share a bucket, and Detach must empty the map while the detached elements
 * stay readable until they are Delete()d. Each test hands every element back with Delete before
 * the list is destroyed, so the destructor finds as many free elements as it allocated.
 */
#include "vorn-decoder/csrc/hash-list.h"

#include <map>
#include <stdexcept>

#include "gtest/gtest.h"

namespace vorndecoder {
namespace {

using List = HashList<int32_t, int>;

std::map<int32_t, int> Contents(const List::Elem *e) {
  std::map<int32_t, int> m;
  for (; e != nullptr; e = e->next) m[e->key] = e->val;
  return m;
}

void DeleteAll(List *list, List::Elem *e) {
  for (List::Elem *next = nullptr; e != nullptr; e = next) {
    next = e->next;
    list->Delete(e);
  }
}

TEST(HashListTest, InsertFindsExistingKeysAcrossBucketCollisions) {
  List list;
  list.SetSize(3);  // keys 1, 4, 7, -2 share bucket 1 (as unsigned, -2 % 3 == 1)
  for (int32_t key : {1, 4, 2, 7, -2, 0}) EXPECT_EQ(list.Insert(key, key * 10)->val, key * 10);
  // Re-inserting with 99 leaves each value as it was, because Insert returns the element already
  // held and never writes val into it.
  for (int32_t key : {1, 4, 2, 7, -2, 0}) EXPECT_EQ(list.Insert(key, 99)->val, key * 10);
  EXPECT_EQ(Contents(list.GetList()),
            (std::map<int32_t, int>{{-2, -20}, {0, 0}, {1, 10}, {2, 20}, {4, 40}, {7, 70}}));
  DeleteAll(&list, list.Detach());
}

TEST(HashListTest, DetachEmptiesTheMapAndElementsAreReused) {
  List list;
  list.SetSize(10);
  // 2000 keys in 10 buckets is about 200 per bucket and more than one 1024-element block, so
  // NewElem must allocate a second block.
  for (int32_t key = 0; key < 2000; ++key) list.Insert(key, key);
  List::Elem *detached = list.Detach();
  EXPECT_EQ(list.GetList(), nullptr);
  EXPECT_EQ(Contents(detached).size(), 2000U);
  list.SetSize(4000);
  EXPECT_EQ(list.Insert(5, 1)->val, 1);  // key 5 is gone from the map
  DeleteAll(&list, detached);
  EXPECT_THROW(list.SetSize(8), std::runtime_error);  // not empty
  DeleteAll(&list, list.Detach());
  list.SetSize(8);
  EXPECT_EQ(Contents(list.GetList()).size(), 0U);
}

}  // namespace
}  // namespace vorndecoder
