/*
 * Compares a B+ tree with a std::map model and describes the first difference as text, an empty
 * string meaning agreement. Two small adapters give the raw tree and the map class the same set of
 * calls, so one template runs the same checks on both. That template verifies the structure, then
 * moves the tree's walk and the model forward together while searching for keys and their
 * neighbours, and ends with the statistics. An adapter's walk position only moves forward, so each
 * comparison needs a new adapter.
 */
#include "bptree_check.h"

#include <directory_index/BPTreeMap.h>

#include <iterator>
#include <optional>
#include <string>
#include <tuple>

#include "test_constants.h"

namespace {

// Recurses through the child pointers and appends at the leaves, so entries come out in child
// order whatever the links between leaves say. Keys of inner nodes are skipped, since only leaves
// hold entries.
void collect(const BPTreeNode *node,
             std::vector<std::pair<uint64_t, uint64_t>> *entries) {
  if (node->is_leaf) {
    for (int i = 0; i < node->keys_length; ++i) {
      entries->emplace_back(node->keys[i], node->data[i]);
    }
    return;
  }
  for (int i = 0; i < node->children_length; ++i) {
    collect(node->children[i], entries);
  }
}

std::string entry_text(uint64_t key, uint64_t data) {
  return "(" + std::to_string(key) + ", " + std::to_string(data) + ")";
}

// The tree as bptree.h's functions reach it from its root. The walk's cursor
// lives as long as the object.
class RootAccess {
 public:
  explicit RootAccess(BPTreeNode *root)
      : root_(root), cursor_(BPTreeCursor_init(root, 0)) {}
  ~RootAccess() { BPTreeCursor_destroy(&cursor_); }
  RootAccess(const RootAccess &) = delete;
  RootAccess &operator=(const RootAccess &) = delete;

  bool verify(char *message, int message_size) const {
    return bptree_verify(root_, message, message_size);
  }
  bool next(uint64_t *key, uint64_t *data) {
    return BPTreeCursor_next(cursor_, key, data);
  }
  // Once past the model's entries, the cursor reports the end, stores
  // nothing, and does so again on the next call.
  std::string walk_ended(size_t walked) {
    // The second call catches a cursor that reports the end once and then yields again. Both
    // variables are set anew each time, so a store by either call is seen.
    for (int call = 0; call < 2; ++call) {
      uint64_t key = 1;
      uint64_t data = 2;
      if (BPTreeCursor_next(cursor_, &key, &data)) {
        return "walk: past the model's " + std::to_string(walked) +
               " entries, the entry " + entry_text(key, data) +
               (call == 0 ? "" : " after the end was reported");
      }
      if (key != 1 || data != 2) {
        return "walk: at the end, BPTreeCursor_next stores " +
               entry_text(key, data);
      }
    }
    return "";
  }
  bool search(uint64_t key, uint64_t *data) const {
    return bptree_search(root_, key, data);
  }
  BPTreeStats stats() const {
    BPTreeStats stats;
    bptree_stats(root_, &stats);
    return stats;
  }
  int order() const { return root_->order; }

 private:
  BPTreeNode *root_;
  BPTreeCursor *cursor_;
};

// The tree through a BPTreeMap's members.
class MapAccess {
 public:
  explicit MapAccess(const BPTreeMap &map)
      : map_(map), walk_(map.begin()), end_(map.end()) {}

  bool verify(char *message, int message_size) const {
    return map_.verify(message, message_size);
  }
  bool next(uint64_t *key, uint64_t *data) {
    // The end must be tested before the dereference, since an end iterator has no entry to read.
    // This also gives the iterator pair the cursor's contract: false at the end, with nothing
    // stored.
    if (walk_ == end_) return false;
    std::tie(*key, *data) = *walk_;
    ++walk_;
    return true;
  }
  std::string walk_ended(size_t walked) const {
    // One comparison is enough here: testing an iterator against the end moves nothing and has no
    // output to disturb.
    if (walk_ == end_) return "";
    const auto [key, data] = *walk_;
    return "walk: past the model's " + std::to_string(walked) +
           " entries, the entry " + entry_text(key, data);
  }
  bool search(uint64_t key, uint64_t *data) const {
    const std::optional<uint64_t> found = map_.find(key);
    // Storing only on a hit keeps the rule that expect_miss tests, that a miss leaves the caller's
    // value alone.
    if (found) *data = *found;
    return found.has_value();
  }
  BPTreeStats stats() const { return map_.stats(); }
  int order() const { return map_.order(); }

 private:
  const BPTreeMap &map_;
  BPTreeMap::iterator walk_;
  BPTreeMap::iterator end_;
};

template <typename Access>
std::string expect_miss(const Access &tree, uint64_t key) {
  // The complement differs from key in every bit, so a failed search that stores the key itself
  // cannot go unnoticed.
  const uint64_t untouched = ~key;
  uint64_t data = untouched;
  if (tree.search(key, &data)) {
    return "search: finds " + entry_text(key, data) +
           ", a key the model does not hold";
  }
  if (data != untouched) {
    return "search: missing " + std::to_string(key) + " stores " +
           std::to_string(data);
  }
  return "";
}

// bptree_model_difference's checks, in its order, on either access.
template <typename Access>
std::string model_difference(Access &tree, const BPTreeModel &model) {
  char message[256];
  if (!tree.verify(message, sizeof message)) {
    return std::string("bptree_verify: ") + message;
  }

  // One pass over the model serves the walk and the searches, which go in
  // ascending key order, so that each descent's path is mostly in cache. A
  // neighbour is stored iff it is the adjacent model key; past either end of
  // the model it wraps to the other end's key.
  size_t walked = 0;
  uint64_t previous_key = 0;  // the model key before it, once walked > 0
  // The header counts the entry but does not advance the iterator; the body does that last, with
  // the successor it has already looked up.
  for (auto it = model.begin(); it != model.end(); ++walked) {
    const auto &[model_key, model_data] = *it;
    const auto following = std::next(it);
    uint64_t key;
    uint64_t data;
    if (!tree.next(&key, &data)) {
      return "walk: ends after " + std::to_string(walked) +
             " entries; the model holds " + std::to_string(model.size());
    }
    if (key != model_key || data != model_data) {
      return "walk: entry " + std::to_string(walked) + " is " +
             entry_text(key, data) + "; the model's is " +
             entry_text(model_key, model_data);
    }

    // Starts from a value that cannot equal the expected one, so a search that returns true
    // without storing anything fails the comparison below.
    data = ~model_data;
    if (!tree.search(model_key, &data)) {
      return "search: misses " + std::to_string(model_key) + ", stored with " +
             std::to_string(model_data);
    }
    if (data != model_data) {
      return "search: finds " + entry_text(model_key, data) +
             "; the model's is " + entry_text(model_key, model_data);
    }
    // Unsigned arithmetic wraps: below key 0 lies 2^64 - 1, and above 2^64 - 1 lies 0.
    const uint64_t below = model_key - 1;
    const uint64_t above = model_key + 1;
    // For the first entry the only stored key that can equal below is the last one, and only after
    // a wrap. With keys 0, 5 and 2^64 - 1, the neighbour below 0 is stored and so not expected to
    // miss, while 1, above 0, is absent and searched for.
    const bool below_stored =
        walked > 0 ? previous_key == below : model.rbegin()->first == below;
    const bool above_stored = following != model.end()
                                  ? following->first == above
                                  : model.begin()->first == above;
    // A stored neighbour is skipped because its own turn in the loop searches for it as a hit.
    if (!below_stored) {
      if (std::string miss = expect_miss(tree, below); !miss.empty()) {
        return miss;
      }
    }
    if (!above_stored) {
      if (std::string miss = expect_miss(tree, above); !miss.empty()) {
        return miss;
      }
    }
    previous_key = model_key;
    it = following;
  }
  // The loop took exactly one entry from the tree per model entry, so whatever the walk still
  // yields is surplus. For an empty model this is the first look at the walk.
  if (std::string ended = tree.walk_ended(walked); !ended.empty()) {
    return ended;
  }
  // The loop reaches these keys only when they are stored or next to a stored key. For an empty
  // model they are the only searches made.
  for (const uint64_t extreme : {uint64_t{0}, kMax}) {
    if (model.count(extreme) != 0) continue;
    if (std::string miss = expect_miss(tree, extreme); !miss.empty()) {
      return miss;
    }
  }

  return bptree_stats_difference(tree.stats(), tree.order(),
                                 static_cast<int64_t>(model.size()));
}

}  // namespace

std::string bptree_violation(BPTreeNode *root) {
  char message[256];
  if (bptree_verify(root, message, sizeof message)) return "";
  return message;
}

std::vector<std::pair<uint64_t, uint64_t>> bptree_entries(
    const BPTreeNode *root) {
  std::vector<std::pair<uint64_t, uint64_t>> entries;
  collect(root, &entries);
  return entries;
}

std::string bptree_model_difference(BPTreeNode *root,
                                    const BPTreeModel &model) {
  RootAccess access(root);
  return model_difference(access, model);
}

std::string bptree_model_difference(const BPTreeMap &map,
                                    const BPTreeModel &model) {
  // The shared check never asks for the map's own size, so it is compared here, before any
  // iterator is made.
  if (map.size() != model.size()) {
    return "size: " + std::to_string(map.size()) + "; the model holds " +
           std::to_string(model.size());
  }
  MapAccess access(map);
  return model_difference(access, model);
}

std::string bptree_stats_difference(const BPTreeStats &stats, int order,
                                    int64_t entries) {
  // Built only for a report: the check runs after every operation of a fuzz
  // input.
  const auto shape = [&stats] {
    return "height " + std::to_string(stats.height) + ", " +
           std::to_string(stats.leaves) + " leaves and " +
           std::to_string(stats.inner_nodes) + " inner nodes";
  };
  if (stats.entries != entries) {
    return "bptree_stats: " + std::to_string(stats.entries) +
           " entries; the model holds " + std::to_string(entries);
  }
  // The last test is true when exactly one side holds: height 3 with 0 inner nodes gives false
  // against true and is reported, as is height 1 with 2 inner nodes.
  if (stats.height < 1 || stats.leaves < 1 ||
      (stats.height == 1) != (stats.inner_nodes == 0)) {
    return "bptree_stats: " + shape() +
           ", where a tree has a level and a leaf at least, and inner nodes "
           "iff it has more than one level";
  }
  // Inner nodes need no test here, since the check above has already tied height 1 to having none.
  if (entries == 0 && (stats.height != 1 || stats.leaves != 1)) {
    return "bptree_stats: " + shape() + " for no entries, not one empty leaf";
  }
  // Leaves and inner nodes are charged the same size, so 6 leaves and 3 inner nodes must come to
  // nine times the bytes of one node.
  const int64_t expected =
      (stats.leaves + stats.inner_nodes) * expected_node_bytes(order);
  if (stats.heap_bytes != expected) {
    return "bptree_stats: heap_bytes " + std::to_string(stats.heap_bytes) +
           " for " + shape() + " of order " + std::to_string(order) +
           "; expected " + std::to_string(expected);
  }
  return "";
}
