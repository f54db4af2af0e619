// BPTreeMap: the bptree index as a C++ ordered map from uint64_t keys to
// uint64_t values, with the names, signatures and meanings of std::map where
// the design allows. It owns one tree and reaches it only through the
// functions of bptree.h; header-only.
//
// WHAT DOES NOT FIT: there is no stable reference to a stored value. Values
// live in node arrays that move when a node splits, merges or lends an entry,
// so nothing can point at one between calls. Hence there is no operator[]
// returning uint64_t&, at() returns the value itself, and iterators yield
// each entry as a const value_type, std::pair<const uint64_t, uint64_t> as
// std::map's, by value (no
// operator->; assigning through an iterator, *it = {k, v}, does not
// compile). For the same reason the map declares no pointer or
// const_pointer: no entry has an address to point at (the iterators' pointer
// is void). In their place:
//   m[key] = value;  ->  m.insert_or_assign(key, value);
//   m[key] += n;     ->  m.insert_or_assign(key, m.find(key).value_or(0) + n);
// find(key) returns std::optional<uint64_t> (lower_bound(key) gives the
// iterator), and insert_or_assign(key, value) returns whether the key was
// new, not an iterator (the hinted form returns the iterator, as std::map's
// does). No entry lives in a node of its own, so there are no node handles
// (extract, merge, node_type); and the map is move-only (from_sorted of
// another map's entries copies it in O(n)). The order is fixed: keys ascend
// as unsigned integers, so there is no Compare parameter; key_compare is
// std::less<uint64_t>, which key_comp() returns (and value_comp() applies
// to the keys) for code that asks.
//
// Iteration yields the pairs in ascending key order, or descending from
// rbegin(); the map is never changed through an iterator, so begin() and end()
// are const and there is one iterator type each way. The iterators are C++20
// bidirectional iterators whose reference is the pair itself, not a reference
// into the tree: write (*it).first, or bind the pair. They are labelled
// bidirectional for the C++17 iterator traits too, although those ask for a
// real reference, so that std::prev and std::advance step them back. Since
// each pair is a temporary, take its members by value in views:
// std::views::keys and std::views::values do, while
// std::views::transform(&value_type::first) yields a reference into a pair
// already gone. An iterator holds the entries of the leaf it stands in, as a
// cursor (bptree.h) hands them out a leaf at a time, and steps among them
// inline; only a step into the next leaf calls the library. A step costs O(1)
// amortised. A copy takes the leaf's entries and not the cursor, so copying
// allocates nothing; a copy that steps out of its leaf first makes a cursor
// of its own, with one descent. A dereference through std::reverse_iterator
// over iterator (std::views::reverse, std::make_reverse_iterator) copies the
// iterator and steps the copy back, which costs that descent once per leaf;
// reverse_iterator is the map's own, which steps back without copying.
//
// CAVEAT: every call of insert, emplace, try_emplace, insert_or_assign, erase,
// erase_if, clear, swap or an assignment invalidates every iterator of the
// map, end() included, whether or not the call changed an entry; so does
// moving the map, to or from. An iterator that such a call returns is a new,
// valid one. After it, an invalidated iterator may only be destroyed or
// assigned. Without NDEBUG, using one (dereference, step, comparison, or
// handing it to a member) fails an assertion that says so; with NDEBUG the
// behaviour is undefined (it may read freed nodes). An iterator must not
// outlive its map.
//
// ERRORS: an order outside 1 ... kMaxOrder (the constructors, from_sorted)
// and from_sorted's keys out of order throw std::invalid_argument; at() of a
// key not stored throws std::out_of_range; save and load throw
// std::runtime_error. Two things still end the process instead: a failed
// allocation, reported in one line on standard error and then an abort, as
// everywhere in the library (a tree change cannot be undone half made); and,
// without NDEBUG, the assertions on iterators above, and on erase(end()).
//
// A moved-from map holds no tree; it is empty and fully usable, and its next
// insertion or clear gives it a new tree of the same order.
//
// Not thread-safe, like the tree: const members may run on one map from
// several threads at once, anything else needs the map to itself.
#ifndef DIRECTORY_INDEX_BPTREE_MAP_H_
#define DIRECTORY_INDEX_BPTREE_MAP_H_

#if __cplusplus < 202002L
#error \
    "BPTreeMap.h needs C++20 (std::span and the ranges concepts); the C-style headers need only C++17"
#endif

#include <directory_index/bptree.h>

#include <algorithm>
#include <cassert>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <ranges>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>
#include <version>

class BPTreeMap {
  // A position in the map's entries, walking them ascending or descending;
  // defined at the end of the class, after the interface.
  template <bool kBackward>
  class Iterator;

 public:
  using key_type = uint64_t;
  using mapped_type = uint64_t;
  // std::map's element type, so that the map's elements compare with a
  // std::map's (std::ranges::equal(map, std_map)).
  using value_type = std::pair<const uint64_t, uint64_t>;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using key_compare = std::less<uint64_t>;
  // Entries are handed out by value, as a const pair (see the top of this
  // file); there is no pointer type.
  using reference = const value_type;
  using const_reference = const value_type;

  // Orders entries by key alone, as std::map's value_compare.
  struct value_compare {
    bool operator()(const value_type &a, const value_type &b) const {
      return a.first < b.first;
    }
  };

  using iterator = Iterator<false>;
  using const_iterator = iterator;
  using reverse_iterator = Iterator<true>;
  using const_reverse_iterator = reverse_iterator;

  // ---- Lifecycle --------------------------------------------------------

  // An empty map over a tree of kRecommendedOrder, or of the given order.
  // Not explicit, so that = {}, return {} and f({}) make an empty map, as
  // they make an empty std::map. Throws std::invalid_argument, having
  // allocated nothing, for an order outside 1 ... kMaxOrder.
  BPTreeMap() : BPTreeMap(kRecommendedOrder) {}
  explicit BPTreeMap(int order)
      : root_(bptree_init(checked_order(order))), order_(order) {}

  // A map holding the entries, inserted in turn as insert does: of entries
  // with equal keys, the first is kept. O(n log n); from_sorted builds a map
  // from ascending keys in O(n).
  BPTreeMap(std::initializer_list<value_type> entries,
            int order = kRecommendedOrder)
      : BPTreeMap(order) {
    insert(entries);
  }
  template <std::input_iterator InputIt>
  BPTreeMap(InputIt first, InputIt last, int order = kRecommendedOrder)
      : BPTreeMap(order) {
    insert(first, last);
  }

  // A map holding entries, built bottom-up by bptree_bulk_load (the shape
  // bptree.h states for it), in O(n). Throws std::invalid_argument, having
  // built nothing, when the keys do not strictly ascend; an invalid order is
  // refused as by the constructor.
  // REQUIRES: entries.size() fits in int64_t.
  static BPTreeMap from_sorted(
      int order, std::span<const std::pair<uint64_t, uint64_t>> entries) {
    checked_order(order);
    std::vector<uint64_t> keys;
    std::vector<uint64_t> values;
    keys.reserve(entries.size());
    values.reserve(entries.size());
    for (const std::pair<uint64_t, uint64_t> &entry : entries) {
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

  // A copy of other's tree, node for node (bptree_clone): the same entries,
  // order and shape, sharing nothing. O(n). A map moved from copies as an
  // empty map of its order.
  BPTreeMap(const BPTreeMap &other)
      : root_(other.root_ == nullptr ? nullptr : bptree_clone(other.root_)),
        size_(other.size_),
        order_(other.order_) {}
  // Replaces this map's tree by a copy of other's, as above; the copy is made
  // before the old tree goes, so a self-assignment changes nothing but the
  // iterators. Invalidates this map's iterators. O(n + m).
  BPTreeMap &operator=(const BPTreeMap &other) {
    BPTreeNode *copy =
        other.root_ == nullptr ? nullptr : bptree_clone(other.root_);
    if (root_ != nullptr) bptree_destroy(&root_);
    root_ = copy;
    size_ = other.size_;
    order_ = other.order_;
    ++generation_;
    return *this;
  }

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

  // Replaces every entry with entries, inserted in turn as insert does; the
  // map keeps its order, as std::map keeps its comparator. Invalidates every
  // iterator. O(n + m log m).
  BPTreeMap &operator=(std::initializer_list<value_type> entries) {
    clear();
    insert(entries);
    return *this;
  }

  // Exchanges the two maps' trees, sizes and orders in O(1). Unlike
  // std::map's swap, it invalidates the iterators of both maps, since an
  // iterator belongs to its map and not to the tree.
  void swap(BPTreeMap &other) noexcept {
    std::swap(root_, other.root_);
    std::swap(size_, other.size_);
    std::swap(order_, other.order_);
    ++generation_;
    ++other.generation_;
  }
  friend void swap(BPTreeMap &a, BPTreeMap &b) noexcept { a.swap(b); }

  // ---- Queries ----------------------------------------------------------

  // The value stored under key, if any. O(log n).
  std::optional<uint64_t> find(uint64_t key) const {
    uint64_t value;
    if (root_ == nullptr || !bptree_search(root_, key, &value)) {
      return std::nullopt;
    }
    return value;
  }
  // Looks up every key of keys, as find does one at a time: values[i] gets
  // what find(keys[i]) returns. Returns how many were found. The lookups walk
  // down the tree in groups, in lock step (bptree_search_batch), which on a
  // map larger than the cache takes well under the time of one find after
  // another. Throws std::invalid_argument, having looked up nothing, when
  // values is shorter than keys. O(m log n) for m keys.
  size_type find_batch(std::span<const uint64_t> keys,
                       std::span<std::optional<uint64_t>> values) const {
    if (values.size() < keys.size()) {
      throw std::invalid_argument(
          "BPTreeMap::find_batch: fewer values than keys");
    }
    if (root_ == nullptr) {
      std::fill_n(values.begin(), keys.size(), std::nullopt);
      return 0;
    }
    // The C call's answers, a part of the keys at a time.
    constexpr size_t kPart = 256;
    uint64_t data[kPart];
    bool found[kPart];
    size_type hits = 0;
    for (size_t first = 0; first < keys.size(); first += kPart) {
      const size_t n = std::min(kPart, keys.size() - first);
      hits += bptree_search_batch(root_, keys.data() + first, n, data, found);
      for (size_t i = 0; i < n; ++i) {
        values[first + i] =
            found[i] ? std::optional<uint64_t>(data[i]) : std::nullopt;
      }
    }
    return hits;
  }
  bool contains(uint64_t key) const { return find(key).has_value(); }
  // 1 if key is stored, else 0. O(log n).
  size_type count(uint64_t key) const { return contains(key) ? 1 : 0; }

  // The value stored under key; throws std::out_of_range when there is none.
  // O(log n).
  uint64_t at(uint64_t key) const {
    if (const std::optional<uint64_t> value = find(key)) return *value;
    throw std::out_of_range("BPTreeMap::at: the key is not stored");
  }

  // Entries stored, in O(1).
  size_type size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // More entries than memory could hold: each takes at least its key and
  // value in a leaf.
  size_type max_size() const noexcept {
    return static_cast<size_type>(std::numeric_limits<difference_type>::max()) /
           sizeof(value_type);
  }
  int order() const { return order_; }

  key_compare key_comp() const { return {}; }
  value_compare value_comp() const { return {}; }

  // Each descends from the root once, O(log n), with one allocation (the
  // iterator's cursor); end() and rend() cost nothing.
  iterator begin() const noexcept {
    return root_ == nullptr ? end()
                            : iterator(this, iterator::walk_start(root_));
  }
  iterator end() const noexcept { return iterator(this); }
  iterator cbegin() const noexcept { return begin(); }
  iterator cend() const noexcept { return end(); }
  reverse_iterator rbegin() const noexcept {
    return root_ == nullptr
               ? rend()
               : reverse_iterator(this, reverse_iterator::walk_start(root_));
  }
  reverse_iterator rend() const noexcept { return reverse_iterator(this); }
  reverse_iterator crbegin() const noexcept { return rbegin(); }
  reverse_iterator crend() const noexcept { return rend(); }

  // The first entry whose key is >= key, or end().
  iterator lower_bound(uint64_t key) const {
    return root_ == nullptr ? end()
                            : iterator(this, BPTreeCursor_init(root_, key));
  }
  // The first entry whose key is > key, or end().
  iterator upper_bound(uint64_t key) const {
    if (key == std::numeric_limits<uint64_t>::max()) return end();
    return lower_bound(key + 1);
  }
  // {lower_bound(key), upper_bound(key)}: the entry stored under key, if any.
  std::pair<iterator, iterator> equal_range(uint64_t key) const {
    return {lower_bound(key), upper_bound(key)};
  }

  // ---- Mutations (each invalidates every iterator) ----------------------

  // Stores entry unless its key is stored already, whose value then stays.
  // Returns the iterator at the key's entry and whether it was inserted.
  // O(log n).
  std::pair<iterator, bool> insert(const value_type &entry) {
    BPTreeCursor *cursor;
    const bool added = add(entry, &cursor);
    return {iterator(this, cursor), added};
  }
  // As insert(entry); the hint is not used. REQUIRES: hint is a valid
  // iterator of this map.
  iterator insert(const_iterator hint, const value_type &entry) {
    check_own(hint);
    return insert(entry).first;
  }
  // Inserts each entry in turn, as insert(entry) does.
  // REQUIRES: the iterators are not this map's.
  template <std::input_iterator InputIt>
  void insert(InputIt first, InputIt last) {
    for (; first != last; ++first) add(value_type(*first));
  }
  void insert(std::initializer_list<value_type> entries) {
    insert(entries.begin(), entries.end());
  }

  // insert(value_type(args...)).
  template <typename... Args>
  std::pair<iterator, bool> emplace(Args &&...args) {
    return insert(value_type(std::forward<Args>(args)...));
  }
  template <typename... Args>
  iterator emplace_hint(const_iterator hint, Args &&...args) {
    return insert(hint, value_type(std::forward<Args>(args)...));
  }
  // insert({key, uint64_t(args...)}): the value 0 without args.
  template <typename... Args>
  std::pair<iterator, bool> try_emplace(uint64_t key, Args &&...args) {
    return insert(value_type(key, mapped_type(std::forward<Args>(args)...)));
  }
  template <typename... Args>
  iterator try_emplace(const_iterator hint, uint64_t key, Args &&...args) {
    return insert(hint,
                  value_type(key, mapped_type(std::forward<Args>(args)...)));
  }

  // Stores value under key, replacing the value of a stored key. Returns
  // true iff the key was not stored before. O(log n).
  bool insert_or_assign(uint64_t key, uint64_t value) {
    ++generation_;
    if (root_ == nullptr) root_ = bptree_init(order_);
    const bool added = bptree_insert(root_, key, value);
    if (added) ++size_;
    return added;
  }
  // As insert_or_assign(key, value), returning the iterator at the key's
  // entry; the hint is not used. REQUIRES: hint is a valid iterator of this
  // map.
  iterator insert_or_assign(const_iterator hint, uint64_t key, uint64_t value) {
    check_own(hint);
    insert_or_assign(key, value);
    return lower_bound(key);
  }

  // Removes the entry stored under key. Returns 1 if there was one, else 0
  // (and nothing changes but the iterators' validity). O(log n).
  size_type erase(uint64_t key) {
    ++generation_;
    if (root_ == nullptr || !bptree_delete(root_, key)) return 0;
    --size_;
    return 1;
  }

  // Removes the entry at position and returns the iterator at the entry
  // after it, or end(). O(log n).
  // REQUIRES: position is a valid iterator of this map, not end().
  iterator erase(const_iterator position) {
    check_own(position);
    assert(position.keys_ != nullptr && "BPTreeMap::erase: given end()");
    const uint64_t key = position.key();
    erase(key);
    return lower_bound(key);
  }

  // Removes the entries from first up to, not including, last, and returns
  // the iterator at last's entry, or end(). O(k log n) for k entries, with
  // no allocation beyond one cursor at a time.
  // REQUIRES: first and last are valid iterators of this map, first not
  // after last.
  iterator erase(const_iterator first, const_iterator last) {
    check_own(first);
    check_own(last);
    const bool to_end = last.keys_ == nullptr;
    const uint64_t last_key = to_end ? 0 : last.key();
    ++generation_;
    if (first.keys_ != nullptr) {
      std::optional<uint64_t> key = first.key();
      while (key && (to_end || *key < last_key)) {
        bptree_delete(root_, *key);
        --size_;
        key = first_key_from(*key);
      }
    }
    return to_end ? end() : lower_bound(last_key);
  }

  // Removes every entry for which predicate(entry) is true, visiting them in
  // ascending key order, and returns how many it removed: std::erase_if's
  // meaning, found by argument-dependent lookup as std::erase_if is for
  // std::map. O(n + m log n) for m removed. If predicate throws, the entries
  // removed before stay removed.
  // REQUIRES: predicate does not change the map.
  template <typename Predicate>
  friend size_type erase_if(BPTreeMap &map, Predicate predicate) {
    ++map.generation_;
    if (map.root_ == nullptr) return 0;
    const size_type size_before = map.size_;
    std::unique_ptr<BPTreeCursor, CursorDeleter> cursor(
        BPTreeCursor_init(map.root_, 0));
    Entry entry;
    while (BPTreeCursor_next(cursor.get(), &entry.first, &entry.second)) {
      const value_type current(entry.first, entry.second);
      if (!predicate(current)) continue;
      cursor.reset();
      bptree_delete(map.root_, entry.first);
      --map.size_;
      // Just before the key after the one removed.
      cursor.reset(BPTreeCursor_init(map.root_, entry.first));
    }
    return size_before - map.size_;
  }

  // Removes every entry: the map gets a new, empty tree of its order. O(n).
  void clear() noexcept {
    ++generation_;
    if (root_ != nullptr) bptree_destroy(&root_);
    root_ = bptree_init(order_);
    size_ = 0;
  }

  // ---- Comparison -------------------------------------------------------

  // As std::map's: equal iff the same entries; ordered lexicographically
  // over the entries in key order, each pair by key and then value. The
  // trees' orders take no part. O(n).
  friend bool operator==(const BPTreeMap &a, const BPTreeMap &b) {
    return a.size_ == b.size_ && std::equal(a.begin(), a.end(), b.begin());
  }
  friend std::strong_ordering operator<=>(const BPTreeMap &a,
                                          const BPTreeMap &b) {
#if defined(__cpp_lib_three_way_comparison) && \
    __cpp_lib_three_way_comparison >= 201907L
    return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(),
                                                  b.end());
#else
    // A C++20 compiler whose library lacks the algorithm (libc++ 14, the
    // playground's): the same comparison, written out.
    auto i = a.begin();
    auto j = b.begin();
    for (; i != a.end() && j != b.end(); ++i, ++j) {
      const value_type x = *i;
      const value_type y = *j;
      if (x.first != y.first) return x.first <=> y.first;
      if (x.second != y.second) return x.second <=> y.second;
    }
    return (i != a.end()) <=> (j != b.end());
#endif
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

  // ---- Snapshots (bptree_save and bptree_load on the map's tree) --------

  // Writes the map to path as bptree_save does, atomically; a map with no
  // tree saves as an empty one of its order. Throws std::runtime_error with
  // bptree_save's message when the save fails.
  void save(const std::string &path) const {
    char message[512];
    BPTreeNode *empty = root_ == nullptr ? bptree_init(order_) : nullptr;
    const bool saved = bptree_save(root_ != nullptr ? root_ : empty,
                                   path.c_str(), message, sizeof message);
    if (empty != nullptr) bptree_destroy(&empty);
    if (!saved) throw std::runtime_error(message);
  }

  // The map held in the snapshot at path, at order, or at the order the
  // snapshot records when order is 0. Throws std::runtime_error with
  // bptree_load's message when the file cannot be loaded.
  static BPTreeMap load(const std::string &path, int order = 0) {
    char message[512];
    BPTreeNode *root =
        bptree_load(path.c_str(), order, message, sizeof message);
    if (root == nullptr) throw std::runtime_error(message);
    BPTreeStats stats;
    bptree_stats(root, &stats);
    return BPTreeMap(root, static_cast<size_type>(stats.entries), root->order);
  }

 private:
  // An entry as the tree hands it out, which a step overwrites.
  using Entry = std::pair<uint64_t, uint64_t>;

  // order, for a tree; throws std::invalid_argument for one outside
  // 1 ... kMaxOrder, which bptree_init would refuse by aborting.
  static int checked_order(int order) {
    if (order < 1 || order > kMaxOrder) {
      char message[64];
      std::snprintf(message, sizeof message,
                    "BPTreeMap: order %d is outside 1 ... %d", order,
                    kMaxOrder);
      throw std::invalid_argument(message);
    }
    return order;
  }

  // An iterator is its map, the map's generation when it was made, and the
  // entries of one leaf that a cursor handed out (BPTreeCursor_next_span, or
  // _prev_span walking back): keys_[0 .. length_) and data_[0 .. length_),
  // ascending, with index_ the entry held. The cursor stands past that span
  // in the walk's direction, after it walking ahead and before it walking
  // back, so that its next span in that direction holds the entries that
  // follow. A step within the span reads the iterator alone; only a step out
  // of it calls the cursor. A copy copies the span and not the cursor, and
  // makes a cursor of its own (one descent) when it first steps out of the
  // span. At the end keys_ is null and there is no cursor.
  template <bool kBackward>
  class Iterator {
   public:
    using iterator_concept = std::bidirectional_iterator_tag;
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = BPTreeMap::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = const value_type;
    using pointer = void;

    // A singular iterator: it may be assigned, destroyed, or compared with
    // another default-constructed one, to which it is equal.
    Iterator() noexcept = default;
    // Copies the other's span, not its cursor: no allocation, nothing read of
    // the tree.
    Iterator(const Iterator &other) noexcept
        : map_(other.map_),
          generation_(other.generation_),
          keys_(other.keys_),
          data_(other.data_),
          length_(other.length_),
          index_(other.index_) {}
    // Takes the other's cursor; other stays at its entry without one.
    Iterator(Iterator &&other) noexcept
        : map_(other.map_),
          generation_(other.generation_),
          keys_(other.keys_),
          data_(other.data_),
          length_(other.length_),
          index_(other.index_),
          cursor_(std::exchange(other.cursor_, nullptr)) {}
    Iterator &operator=(const Iterator &other) noexcept {
      if (this != &other) *this = Iterator(other);
      return *this;
    }
    Iterator &operator=(Iterator &&other) noexcept {
      if (this != &other) {
        release_cursor();
        map_ = other.map_;
        generation_ = other.generation_;
        keys_ = other.keys_;
        data_ = other.data_;
        length_ = other.length_;
        index_ = other.index_;
        cursor_ = std::exchange(other.cursor_, nullptr);
      }
      return *this;
    }
    // Frees the cursor only, never touching the tree: safe after the map
    // changed or was destroyed.
    ~Iterator() { release_cursor(); }

    // The reverse iterator at the entry before it (rbegin() for end()), as
    // std::reverse_iterator(it) refers to. O(log n): one descent.
    // REQUIRES: it is valid, and not singular.
    template <bool kOther>
    requires(kBackward && !kOther) explicit Iterator(const Iterator<kOther> &it)
        : Iterator(it.reversed()) {}

    // The iterator at the entry after this one (begin() for rend()), as
    // std::reverse_iterator's base(). O(log n): one descent.
    // REQUIRES: as for operator==.
    Iterator<false> base() const requires kBackward { return reversed(); }

    // REQUIRES: not at the end, and the map unchanged since the iterator was
    // made.
    reference operator*() const {
      check_valid();
      assert(keys_ != nullptr && "BPTreeMap iterator: dereferenced at the end");
      return value_type(keys_[index_], data_[index_]);
    }

    // Within the span, a step of the index; at its end, the cursor's next
    // span, from the next leaf. REQUIRES: as for operator*.
    Iterator &operator++() {
      check_valid();
      assert(keys_ != nullptr && "BPTreeMap iterator: advanced past the end");
      if (kBackward ? index_ > 0 : index_ + 1 < length_) {
        index_ += kBackward ? -1 : 1;
      } else {
        attach_cursor();
        take_span();
      }
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++*this;
      return old;
    }

    // Within the span, a step of the index. At its first entry, or from the
    // end, the cursor crosses back: O(1) amortised over a walk, O(log n) from
    // the end or in a copy that has no cursor yet.
    // REQUIRES: not at the first entry of the walk (begin(), or rbegin()),
    // and the map unchanged since the iterator was made.
    Iterator &operator--() {
      check_valid();
      if (keys_ != nullptr && (kBackward ? index_ + 1 < length_ : index_ > 0)) {
        index_ += kBackward ? 1 : -1;
      } else {
        take_span_behind();
      }
      return *this;
    }
    Iterator operator--(int) {
      Iterator old = *this;
      --*this;
      return old;
    }

    // Equal iff both are at the end or both hold the same entry, which is one
    // place in the tree. REQUIRES: both of the same map, each unchanged since
    // made (or both singular).
    friend bool operator==(const Iterator &a, const Iterator &b) {
      a.check_valid();
      b.check_valid();
      assert(a.map_ == b.map_ &&
             "BPTreeMap iterator: compared with an iterator of another map");
      const bool a_at_end = a.keys_ == nullptr;
      const bool b_at_end = b.keys_ == nullptr;
      if (a_at_end || b_at_end) return a_at_end == b_at_end;
      return a.keys_ + a.index_ == b.keys_ + b.index_;
    }

   private:
    friend class BPTreeMap;
    template <bool>
    friend class Iterator;

    // At the end of the walk.
    explicit Iterator(const BPTreeMap *map) noexcept
        : map_(map), generation_(map->generation_) {}
    // At the first entry that cursor, new and the iterator's to own, hands
    // out in the walk's direction, or at the end.
    Iterator(const BPTreeMap *map, BPTreeCursor *cursor) noexcept
        : map_(map), generation_(map->generation_), cursor_(cursor) {
      take_span();
    }

    // A new cursor before the walk's first entry.
    static BPTreeCursor *walk_start(const BPTreeNode *root) {
      return kBackward ? BPTreeCursor_init_last(root)
                       : BPTreeCursor_init(root, 0);
    }

    // The key held. REQUIRES: not at the end.
    uint64_t key() const { return keys_[index_]; }

    // The reverse iterator of this one (std::reverse_iterator's pairing): the
    // iterator of the other walk at the entry next to this one against this
    // walk. A new cursor just before the key held, which is where the
    // backward walk stands for the entry before it, and past the key for the
    // forward walk; from the end, that walk's first entry.
    Iterator<!kBackward> reversed() const {
      check_valid();
      Iterator<!kBackward> result(map_);
      if (map_->root_ == nullptr) return result;
      if (keys_ == nullptr) {
        result.cursor_ = Iterator<!kBackward>::walk_start(map_->root_);
      } else {
        result.cursor_ = BPTreeCursor_init(map_->root_, key());
        if (kBackward) BPTreeCursor_next(result.cursor_, nullptr, nullptr);
      }
      result.take_span();
      return result;
    }

    // The cursor's span in the walk's direction (ahead) or against it.
    int span(bool ahead, int limit, const uint64_t **keys,
             const uint64_t **data) {
      return ahead != kBackward
                 ? BPTreeCursor_next_span(cursor_, limit, keys, data)
                 : BPTreeCursor_prev_span(cursor_, limit, keys, data);
    }

    // Holds the first entry, in the walk's direction, of the cursor's next
    // span; at the end of the walk, releases the cursor and holds nothing.
    void take_span() {
      const int n = span(true, std::numeric_limits<int>::max(), &keys_, &data_);
      if (n == 0) {
        release_cursor();
        keys_ = data_ = nullptr;
        return;
      }
      length_ = n;
      index_ = kBackward ? n - 1 : 0;
    }

    // Holds the entry just behind the span (from the end, the walk's last
    // entry), with the span of its leaf that ends there: the cursor moves
    // back over the span, takes the entries behind it, and moves ahead over
    // them again, so that it stands past the new span as the rule says.
    void take_span_behind() {
      assert(map_->root_ != nullptr &&
             "BPTreeMap iterator: stepped back from the first entry");
      const uint64_t *keys;
      const uint64_t *data;
      if (keys_ == nullptr) {
        cursor_ = Iterator<!kBackward>::walk_start(map_->root_);
      } else {
        attach_cursor();
        span(false, length_, &keys, &data);
      }
      const int n = span(false, std::numeric_limits<int>::max(), &keys, &data);
      assert(n > 0 && "BPTreeMap iterator: stepped back from the first entry");
      span(true, n, &keys_, &data_);
      length_ = n;
      index_ = kBackward ? 0 : n - 1;
    }

    // Gives a copy, which has none, the cursor that stands past its span.
    void attach_cursor() {
      if (cursor_ != nullptr) return;
      if (kBackward) {
        cursor_ = BPTreeCursor_init(map_->root_, keys_[0]);
      } else {
        cursor_ = BPTreeCursor_init(map_->root_, keys_[length_ - 1]);
        BPTreeCursor_next(cursor_, nullptr, nullptr);
      }
    }

    void release_cursor() {
      if (cursor_ != nullptr) BPTreeCursor_destroy(&cursor_);
    }
    void check_valid() const {
      assert((map_ == nullptr || generation_ == map_->generation_) &&
             "BPTreeMap iterator used after its map was changed (every "
             "insertion, erase, clear, swap, assignment and move invalidates "
             "every iterator)");
    }

    const BPTreeMap *map_ = nullptr;  // null only when singular
    uint64_t generation_ = 0;         // map_->generation_ when made
    const uint64_t *keys_ = nullptr;  // the span, in the tree; null at the end
    const uint64_t *data_ = nullptr;
    int length_ = 0;                  // entries in the span
    int index_ = 0;                   // the entry held, 0 <= index_ < length_
    BPTreeCursor *cursor_ = nullptr;  // owned; null at the end, or in a copy
                                      // until it leaves its span
  };

  struct CursorDeleter {
    void operator()(BPTreeCursor *cursor) const {
      BPTreeCursor_destroy(&cursor);
    }
  };

  BPTreeMap(BPTreeNode *root, size_type size, int order)
      : root_(root), size_(size), order_(order) {}

  // Stores entry unless its key is stored already, and returns whether it
  // did: what insert does, in one descent. Unless cursor is null, *cursor
  // gets a new cursor just before the key's entry, for insert's iterator.
  bool add(const value_type &entry, BPTreeCursor **cursor = nullptr) {
    ++generation_;
    if (root_ == nullptr) root_ = bptree_init(order_);
    const bool added =
        bptree_try_insert(root_, entry.first, entry.second, cursor);
    if (added) ++size_;
    return added;
  }

  // The stale-iterator check of a member given an iterator.
  void check_own(const iterator &it) const {
    it.check_valid();
    assert(it.map_ == this &&
           "BPTreeMap: given an iterator of another map, or a singular one");
  }

  // The smallest stored key >= key, if any.
  std::optional<uint64_t> first_key_from(uint64_t key) const {
    std::unique_ptr<BPTreeCursor, CursorDeleter> cursor(
        BPTreeCursor_init(root_, key));
    uint64_t found;
    if (!BPTreeCursor_next(cursor.get(), &found, nullptr)) return std::nullopt;
    return found;
  }

  BPTreeNode *root_;  // owned; null only after a move away
  size_type size_ = 0;
  int order_;                // the tree's order, kept for a new tree
  uint64_t generation_ = 0;  // counts the changes that invalidate iterators;
                             // kept with NDEBUG too, so that the layout does
                             // not depend on it
};

static_assert(std::bidirectional_iterator<BPTreeMap::iterator>);
static_assert(std::bidirectional_iterator<BPTreeMap::reverse_iterator>);
static_assert(std::ranges::bidirectional_range<BPTreeMap>);
static_assert(std::ranges::bidirectional_range<const BPTreeMap>);

#endif  // DIRECTORY_INDEX_BPTREE_MAP_H_
