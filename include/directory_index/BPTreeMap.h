// BPTreeMap: the bptree index as a C++ ordered map from uint64_t keys to
// uint64_t values, with the names and meanings of std::map where they mean
// the same. It owns one tree and reaches it only through the functions of
// bptree.h; header-only.
//
// Iteration yields std::pair<uint64_t, uint64_t> (key, value) by value, in
// ascending key order; the map is never changed through an iterator, so
// begin() and end() are const and there is one iterator type. The iterators
// are C++20 forward iterators whose reference is the pair itself, not a
// reference into the tree (there is no operator->: write (*it).first, or bind
// the pair). For the C++17 iterator traits they are input iterators, as the
// standard library labels iterators that yield by value. Since each pair is a
// temporary, take its members by value in views: std::views::keys and
// std::views::values do, while std::views::transform(&value_type::first)
// yields a reference into a pair already gone.
//
// CAVEAT: every call of insert_or_assign, erase or clear invalidates every
// iterator of the map, end() included, whether or not the call changed an
// entry; so does moving the map, to or from. After it, an iterator may only
// be destroyed or assigned. Without NDEBUG, using an invalidated iterator
// (dereference, increment, comparison) fails an assertion that says so; with
// NDEBUG the behaviour is undefined (it may read freed nodes). An iterator
// must not outlive its map.
//
// A moved-from map holds no tree; it is empty and fully usable, and its next
// insert_or_assign or clear gives it a new tree of the same order.
//
// Not thread-safe, like the tree: const members may run on one map from
// several threads at once, anything else needs the map to itself.
#ifndef BPTREE_MAP_H_
#define BPTREE_MAP_H_

#if __cplusplus < 202002L
#error \
    "BPTreeMap.h needs C++20 (std::span and the ranges concepts); the C-style headers need only C++17"
#endif

#include <directory_index/bptree.h>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <limits>
#include <optional>
#include <ranges>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

class BPTreeMap {
 public:
  using key_type = uint64_t;
  using mapped_type = uint64_t;
  using value_type = std::pair<uint64_t, uint64_t>;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;

  // A position in the map's entries. Each iterator owns the cursor it walks
  // with, positioned just after the entry it holds, so that one iterator
  // steps in O(1) amortised. A copy takes the entry but no cursor: the first
  // time it is advanced it seeks a cursor of its own at that entry's key + 1
  // (O(log n)), so copies never share state and each is an independent pass.
  class iterator {
   public:
    using iterator_concept = std::forward_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = BPTreeMap::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    using pointer = void;

    // A singular iterator: it may be assigned, destroyed, or compared with
    // another default-constructed one, to which it is equal.
    iterator() = default;
    iterator(const iterator &other)
        : map_(other.map_),
          generation_(other.generation_),
          entry_(other.entry_),
          at_end_(other.at_end_) {}
    iterator(iterator &&other) noexcept
        : map_(other.map_),
          generation_(other.generation_),
          entry_(other.entry_),
          at_end_(other.at_end_),
          cursor_(std::exchange(other.cursor_, nullptr)) {}
    iterator &operator=(const iterator &other) {
      if (this != &other) *this = iterator(other);
      return *this;
    }
    iterator &operator=(iterator &&other) noexcept {
      if (this != &other) {
        release_cursor();
        map_ = other.map_;
        generation_ = other.generation_;
        entry_ = other.entry_;
        at_end_ = other.at_end_;
        cursor_ = std::exchange(other.cursor_, nullptr);
      }
      return *this;
    }
    // Frees the cursor only, never touching the tree: safe after the map
    // changed or was destroyed.
    ~iterator() { release_cursor(); }

    // REQUIRES: not end(), and the map unchanged since the iterator was made.
    value_type operator*() const {
      check_valid();
      assert(!at_end_ && "BPTreeMap iterator: dereferenced at the end");
      return entry_;
    }

    // REQUIRES: as for operator*.
    iterator &operator++() {
      check_valid();
      assert(!at_end_ && "BPTreeMap iterator: advanced past the end");
      if (cursor_ == nullptr) {
        *this = map_->upper_bound(entry_.first);
        return *this;
      }
      step();
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }

    // Equal iff both are at the end or both hold the same key. REQUIRES:
    // both of the same map, each unchanged since made (or both singular).
    friend bool operator==(const iterator &a, const iterator &b) {
      a.check_valid();
      b.check_valid();
      assert(a.map_ == b.map_ &&
             "BPTreeMap iterator: compared with an iterator of another map");
      if (a.at_end_ || b.at_end_) return a.at_end_ == b.at_end_;
      return a.entry_.first == b.entry_.first;
    }

   private:
    friend class BPTreeMap;

    // The first entry whose key is >= key, or the end.
    iterator(const BPTreeMap *map, uint64_t key)
        : map_(map), generation_(map->generation_) {
      if (map->root_ == nullptr) {
        at_end_ = true;
        return;
      }
      cursor_ = BPTreeCursor_init(map->root_, key);
      step();
    }
    // The end.
    explicit iterator(const BPTreeMap *map)
        : map_(map), generation_(map->generation_), at_end_(true) {}

    void step() {
      at_end_ = !BPTreeCursor_next(cursor_, &entry_.first, &entry_.second);
      if (at_end_) release_cursor();
    }
    void release_cursor() {
      if (cursor_ != nullptr) BPTreeCursor_destroy(&cursor_);
    }
    void check_valid() const {
      assert((map_ == nullptr || generation_ == map_->generation_) &&
             "BPTreeMap iterator used after its map was changed "
             "(insert_or_assign, erase, clear and moves invalidate every "
             "iterator)");
    }

    const BPTreeMap *map_ = nullptr;  // null only when singular
    uint64_t generation_ = 0;         // map_->generation_ when made
    value_type entry_{};              // the entry held, unless at_end_
    bool at_end_ = true;
    BPTreeCursor *cursor_ = nullptr;  // just after entry_; null until a copy
                                      // first advances, and at the end
  };
  using const_iterator = iterator;

  // ---- Lifecycle --------------------------------------------------------

  // An empty map over a tree of the given order (kRecommendedOrder). An
  // order outside 1 ... kMaxOrder is refused as bptree_init refuses it: one
  // line on standard error, then the process aborts.
  explicit BPTreeMap(int order = kRecommendedOrder)
      : root_(bptree_init(order)), order_(order) {}

  // A map holding entries, built bottom-up by bptree_bulk_load (the shape
  // bptree.h states for it), in O(n). Throws std::invalid_argument, having
  // built nothing, when the keys do not strictly ascend; an invalid order is
  // refused as by the constructor.
  // REQUIRES: entries.size() fits in int64_t.
  static BPTreeMap from_sorted(int order, std::span<const value_type> entries) {
    std::vector<uint64_t> keys;
    std::vector<uint64_t> values;
    keys.reserve(entries.size());
    values.reserve(entries.size());
    for (const value_type &entry : entries) {
      keys.push_back(entry.first);
      values.push_back(entry.second);
    }
    BPTreeNode *root = bptree_bulk_load(order, keys.data(), values.data(),
                                        static_cast<int64_t>(entries.size()));
    if (root == nullptr) {
      throw std::invalid_argument(
          "BPTreeMap::from_sorted: the keys do not strictly ascend");
    }
    return BPTreeMap(root, entries.size(), order);
  }

  ~BPTreeMap() {
    if (root_ != nullptr) bptree_destroy(&root_);
  }

  BPTreeMap(const BPTreeMap &) = delete;
  BPTreeMap &operator=(const BPTreeMap &) = delete;

  // Takes other's tree; other is left empty, with no tree. Invalidates
  // other's iterators.
  BPTreeMap(BPTreeMap &&other) noexcept
      : root_(std::exchange(other.root_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        order_(other.order_) {
    ++other.generation_;
  }
  // Destroys this map's tree and takes other's, as above. Invalidates the
  // iterators of both maps.
  BPTreeMap &operator=(BPTreeMap &&other) noexcept {
    if (this != &other) {
      if (root_ != nullptr) bptree_destroy(&root_);
      root_ = std::exchange(other.root_, nullptr);
      size_ = std::exchange(other.size_, 0);
      order_ = other.order_;
      ++generation_;
      ++other.generation_;
    }
    return *this;
  }

  // ---- Queries ----------------------------------------------------------

  // The value stored under key, if any. O(log n).
  std::optional<uint64_t> find(uint64_t key) const {
    uint64_t value;
    if (root_ == nullptr || !bptree_search(root_, key, &value)) {
      return std::nullopt;
    }
    return value;
  }
  bool contains(uint64_t key) const { return find(key).has_value(); }

  // Entries stored, in O(1).
  size_type size() const { return size_; }
  bool empty() const { return size_ == 0; }
  int order() const { return order_; }

  // Each seeks a cursor from the root, O(log n); end() costs nothing.
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this); }
  // The first entry whose key is >= key, or end().
  iterator lower_bound(uint64_t key) const { return iterator(this, key); }
  // The first entry whose key is > key, or end().
  iterator upper_bound(uint64_t key) const {
    if (key == std::numeric_limits<uint64_t>::max()) return end();
    return iterator(this, key + 1);
  }

  // ---- Mutations (each invalidates every iterator) ----------------------

  // Stores value under key, replacing the value of a stored key. Returns
  // true iff the key was not stored before. O(log n).
  bool insert_or_assign(uint64_t key, uint64_t value) {
    ++generation_;
    if (root_ == nullptr) root_ = bptree_init(order_);
    const bool added = bptree_insert(root_, key, value);
    if (added) ++size_;
    return added;
  }

  // Removes the entry stored under key. Returns 1 if there was one, else 0
  // (and nothing changes but the iterators' validity). O(log n).
  size_type erase(uint64_t key) {
    ++generation_;
    if (root_ == nullptr || !bptree_delete(root_, key)) return 0;
    --size_;
    return 1;
  }

  // Removes every entry: the map gets a new, empty tree of its order. O(n).
  void clear() {
    ++generation_;
    if (root_ != nullptr) bptree_destroy(&root_);
    root_ = bptree_init(order_);
    size_ = 0;
  }

  // ---- Examination (bptree.h's functions on the map's tree) -------------

  // bptree_verify: true iff the tree keeps every invariant; otherwise, unless
  // message is null or message_size < 1, the first violation's line is
  // written there. A map with no tree is valid.
  bool verify(char *message = nullptr, int message_size = 0) const {
    return root_ == nullptr || bptree_verify(root_, message, message_size);
  }

  // bptree_stats of the tree; a map with no tree reports height 0 and no
  // nodes.
  BPTreeStats stats() const {
    BPTreeStats result{};
    if (root_ != nullptr) bptree_stats(root_, &result);
    return result;
  }

  // bptree_print_dot: the tree as one Graphviz digraph (a map with no tree
  // prints as an empty one). REQUIRES: out is open for writing.
  void print_dot(FILE *out) const {
    if (root_ != nullptr) {
      bptree_print_dot(root_, out);
      return;
    }
    BPTreeNode *tree = bptree_init(order_);
    bptree_print_dot(tree, out);
    bptree_destroy(&tree);
  }

 private:
  BPTreeMap(BPTreeNode *root, size_type size, int order)
      : root_(root), size_(size), order_(order) {}

  BPTreeNode *root_;  // owned; null only after a move away
  size_type size_ = 0;
  int order_;                // the tree's order, kept for a new tree
  uint64_t generation_ = 0;  // counts the changes that invalidate iterators;
                             // kept with NDEBUG too, so that the layout does
                             // not depend on it
};

static_assert(std::forward_iterator<BPTreeMap::iterator>);
static_assert(std::ranges::forward_range<BPTreeMap>);
static_assert(std::ranges::forward_range<const BPTreeMap>);

#endif  // BPTREE_MAP_H_
