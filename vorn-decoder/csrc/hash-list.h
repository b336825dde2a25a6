// A map from keys (graph states) to values (search tokens) for one frame of the
// decoding-graph search, built for clearing and re-filling every frame: all elements
// form one singly linked list grouped by bucket, and Detach() hands the whole list over
// in time proportional to the number of used buckets. Elements are pooled in blocks and
// recycled through a free list.
#ifndef VORN_DECODER_CSRC_HASH_LIST_H_
#define VORN_DECODER_CSRC_HASH_LIST_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "csrc/log.h"

namespace vorndecoder {

template <class I, class T>
class HashList {
 public:
  struct Elem {
    I key;
    T val;
    Elem *next;
  };

  HashList() = default;
  ~HashList();
  HashList(const HashList &) = delete;
  HashList &operator=(const HashList &) = delete;

  // Sets the number of buckets; the list must be empty. The bucket array only grows.
  void SetSize(std::size_t size);
  std::size_t Size() const { return bucket_count_; }

  // Hands over the whole list (the caller Delete()s its elements) and empties the map.
  Elem *Detach();
  // The first element of the list, or null.
  Elem *GetList() const { return list_head_; }
  // Returns an element to the free list.
  void Delete(Elem *e);
  // The element of `key` when there is one (its value unchanged), else a new element
  // holding `val`.
  Elem *Insert(I key, T val);

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  static constexpr std::size_t kBlockSize = 1024;

  struct Bucket {
    std::size_t previous_bucket = kNone;  // the non-empty bucket before this one
    Elem *bucket_end = nullptr;           // last element of this bucket; null if empty
  };

  Elem *NewElem();

  Elem *list_head_ = nullptr;
  std::size_t last_bucket_ = kNone;
  std::size_t bucket_count_ = 0;
  std::vector<Bucket> buckets_;
  Elem *free_head_ = nullptr;
  std::vector<std::unique_ptr<Elem[]>> blocks_;
};

template <class I, class T>
HashList<I, T>::~HashList() {
  std::size_t num_free = 0;
  for (const Elem *e = free_head_; e != nullptr; e = e->next) ++num_free;
  const std::size_t num_allocated = blocks_.size() * kBlockSize;
  if (num_free != num_allocated) {
    TRELVO_LOGE(
        "Possible memory leak: %zu != %zu: you might have forgotten to call Delete on "
        "some Elems",
        num_free, num_allocated);
  }
}

template <class I, class T>
void HashList<I, T>::SetSize(std::size_t size) {
  bucket_count_ = size;
  if (list_head_ != nullptr) throw std::runtime_error("HashList::SetSize: not empty");
  if (size > buckets_.size()) buckets_.resize(size);
}

template <class I, class T>
typename HashList<I, T>::Elem *HashList<I, T>::Detach() {
  for (std::size_t b = last_bucket_; b != kNone; b = buckets_[b].previous_bucket) {
    buckets_[b].bucket_end = nullptr;
  }
  last_bucket_ = kNone;
  Elem *list = list_head_;
  list_head_ = nullptr;
  return list;
}

template <class I, class T>
void HashList<I, T>::Delete(Elem *e) {
  e->next = free_head_;
  free_head_ = e;
}

template <class I, class T>
typename HashList<I, T>::Elem *HashList<I, T>::Insert(I key, T val) {
  using Unsigned = std::make_unsigned_t<I>;
  const std::size_t index = static_cast<Unsigned>(key) % bucket_count_;
  Bucket &bucket = buckets_[index];
  if (bucket.bucket_end != nullptr) {
    Elem *first = bucket.previous_bucket == kNone
                      ? list_head_
                      : buckets_[bucket.previous_bucket].bucket_end->next;
    for (Elem *e = first; e != bucket.bucket_end->next; e = e->next) {
      if (e->key == key) return e;
    }
  }
  Elem *e = NewElem();
  e->key = key;
  e->val = val;
  if (bucket.bucket_end != nullptr) {
    e->next = bucket.bucket_end->next;
    bucket.bucket_end->next = e;
    bucket.bucket_end = e;
    return e;
  }
  e->next = nullptr;
  if (last_bucket_ == kNone) {
    if (list_head_ != nullptr) throw std::runtime_error("HashList::Insert: list_head_ != nullptr");
    list_head_ = e;
  } else {
    buckets_[last_bucket_].bucket_end->next = e;
  }
  bucket.bucket_end = e;
  bucket.previous_bucket = last_bucket_;
  last_bucket_ = index;
  return e;
}

template <class I, class T>
typename HashList<I, T>::Elem *HashList<I, T>::NewElem() {
  if (free_head_ == nullptr) {
    blocks_.push_back(std::make_unique<Elem[]>(kBlockSize));
    Elem *block = blocks_.back().get();
    for (std::size_t i = 0; i + 1 < kBlockSize; ++i) block[i].next = &block[i + 1];
    block[kBlockSize - 1].next = nullptr;
    free_head_ = block;
  }
  Elem *e = free_head_;
  free_head_ = e->next;
  return e;
}

}  // namespace vorndecoder

#endif  // VORN_DECODER_CSRC_HASH_LIST_H_
