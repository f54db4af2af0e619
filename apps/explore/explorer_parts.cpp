// explorer_parts: the wording of the index's events as parts, and the nodes
// each part marks. Every number in a caption is read from the nodes as the
// index left them at the event; nothing here runs the algorithm again.
#include "explorer_parts.h"

#include <directory_index/bptree.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// The keys that node holds at event, with what event says is pending.
std::vector<uint64_t> keys_at(const BPTreeNode *node,
                              const BPTreeEvent &event) {
  // Works on a copy, so the pending key shows up in captions while the node itself stays as the
  // index left it. With keys [10 30] and 20 pending at index 1, the result is [10 20 30]. When
  // nothing is pending, pending_node is null and matches no node.
  std::vector<uint64_t> keys(node->keys, node->keys + node->keys_length);
  if (node == event.pending_node) {
    keys.insert(keys.begin() + event.pending_index, event.pending_key);
  }
  return keys;
}

// Writes the half-open range first ... end - 1, so equal bounds give "[]". The borrow and merge
// captions use it to show one stretch of a node's keys as a node that existed before the change.
std::string list_text(const std::vector<uint64_t> &keys, size_t first,
                      size_t end) {
  std::string text = "[";
  for (size_t i = first; i < end; ++i) {
    if (i > first) text += ' ';
    text += std::to_string(keys[i]);
  }
  return text + "]";
}

std::string list_text(const std::vector<uint64_t> &keys) {
  return list_text(keys, 0, keys.size());
}

std::string count_text(size_t count) {
  return std::to_string(count) + (count == 1 ? " key" : " keys");
}

// "leaf", "inner node", or "the root" (a leaf or not), then its keys.
std::string node_text(const BPTreeNode *node, const BPTreeEvent &event) {
  // The root test comes first, so a root that is also a leaf is called "the root".
  const char *kind = node == event.root ? "the root"
                     : node->is_leaf    ? "leaf"
                                        : "inner node";
  return std::string(kind) + " " + list_text(keys_at(node, event));
}

// Follows first children alone, which is enough because all leaves of a B+ tree lie at the same
// depth. A root that is a leaf has height 1.
int height_of(const BPTreeNode *root) {
  int height = 1;
  for (const BPTreeNode *node = root; !node->is_leaf;
       node = node->children[0]) {
    ++height;
  }
  return height;
}

// The fill rule in the tree's numbers: "2 × 2".
std::string capacity_text(const BPTreeNode *node) {
  return "2 × " + std::to_string(node->order);
}

// Why a descent took child of node, looking for key: the separators either
// side of it, "30 ≤ 31 < 40: child 1".
std::string comparison_text(const BPTreeNode *node, int child, uint64_t key) {
  const std::string k = std::to_string(key);
  std::string text;
  if (child == 0) {
    text = k + " < " + std::to_string(node->keys[0]);
  } else if (child == node->keys_length) {
    text = std::to_string(node->keys[child - 1]) + " ≤ " + k;
  } else {
    text = std::to_string(node->keys[child - 1]) + " ≤ " + k + " < " +
           std::to_string(node->keys[child]);
  }
  return text + ": child " + std::to_string(child);
}

// The nodes are already split at the event, so the overfull node is put together again from its
// halves. In a leaf split the separator is also a key of the right half and must not be added
// twice. In an inner split it is in neither half and goes back between them: [10 20], 30 and [40
// 50] give five keys, more than 2 × 2.
std::string split_text(const BPTreeEvent &event) {
  const std::vector<uint64_t> left = keys_at(event.node, event);
  const std::vector<uint64_t> right = keys_at(event.sibling, event);
  const bool leaf = event.node->is_leaf;
  std::vector<uint64_t> all = left;
  if (!leaf) all.push_back(event.key);
  all.insert(all.end(), right.begin(), right.end());
  std::string text = std::string(leaf ? "leaf " : "inner node ") +
                     list_text(all) + " holds " + count_text(all.size()) +
                     ", more than " + capacity_text(event.node) + ": ";
  const std::string key = std::to_string(event.key);
  if (leaf) {
    text += "leaf split; " + list_text(left) + " stays, " + list_text(right) +
            " moves to a new right leaf, and " + key + " is copied up";
  } else {
    text += "inner split into " + list_text(left) + " and " + list_text(right) +
            "; " + key + " moves up";
  }
  // pending_node is the parent about to take the separator, and node_text already shows the
  // separator in it. It is null when the root split, since there is no parent yet.
  if (event.pending_node != nullptr) {
    text += " into " + node_text(event.pending_node, event);
  } else {
    text += ", above the root";
  }
  return text;
}

std::string borrow_text(const BPTreeEvent &event) {
  const BPTreeNode *node = event.node;
  const BPTreeNode *parent = event.parent;
  const int i = event.child_index;
  const BPTreeNode *sibling = parent->children[i + event.side];
  const std::vector<uint64_t> keys = keys_at(node, event);
  const bool left = event.side < 0;
  const size_t had = keys.size() - 1;
  const uint64_t separator =
      parent->keys[static_cast<size_t>(left ? i - 1 : i)];
  // Before the borrow it held all but the key that came in on that side.
  const std::string before =
      left ? list_text(keys, 1, keys.size()) : list_text(keys, 0, had);
  std::string text = std::string(node->is_leaf ? "leaf " : "inner node ") +
                     before + " held " + count_text(had) + ", fewer than " +
                     std::to_string(node->order) + ": ";
  const char *side = left ? "left" : "right";
  const uint64_t moved = left ? keys.front() : keys.back();
  if (node->is_leaf) {
    text += "it borrows " + std::to_string(moved) + " from its " + side +
            " sibling, now " + list_text(keys_at(sibling, event)) +
            ", and becomes " + list_text(keys);
  } else {
    text += "it borrows through the parent from its " + std::string(side) +
            " sibling, now " + list_text(keys_at(sibling, event)) + ": " +
            std::to_string(moved) + " comes down, " +
            std::to_string(separator) + " goes up; it becomes " +
            list_text(keys);
  }
  return text;
}

// Only the merged node is left, so both former nodes are cut out of its keys. This relies on the
// short node having held exactly order - 1 keys, one below the minimum.
std::string merge_text(const BPTreeEvent &event) {
  const BPTreeNode *node = event.node;
  const std::vector<uint64_t> keys = keys_at(node, event);
  const size_t short_keys = static_cast<size_t>(node->order - 1);
  const size_t middle = node->is_leaf ? 0 : 1;  // the separator come down
  // For an inner node at order 2 merged into [10 20 30 40], this is 4 - 1 - 1 = 2. If the short
  // node was on the right, the sibling was [10 20], the short node [40], and 30 is the separator,
  // shown in neither list.
  const size_t sibling_keys = keys.size() - short_keys - middle;
  std::string fell_short;
  std::string sibling;
  if (event.side < 0) {  // the short node was the right one
    sibling = list_text(keys, 0, sibling_keys);
    fell_short = list_text(keys, sibling_keys + middle, keys.size());
  } else {
    fell_short = list_text(keys, 0, short_keys);
    sibling = list_text(keys, short_keys + middle, keys.size());
  }
  const std::string kind = node->is_leaf ? "leaf " : "inner node ";
  // A leaf merge drops the separator, whereas an inner merge keeps it among the merged keys. The
  // parent is shown without it, so a root that had a single separator appears as "[]".
  std::string text = kind + fell_short + " held " + count_text(short_keys) +
                     ", fewer than " + std::to_string(node->order) +
                     ", and its " + (event.side < 0 ? "left" : "right") +
                     " sibling " + sibling + " has none to spare: merge into " +
                     list_text(keys) + "; separator " +
                     std::to_string(event.key) +
                     (node->is_leaf ? " leaves " : " comes down from ") +
                     (event.parent == event.root ? "the root" : "the parent") +
                     ", now " + explorer_keys_text(event.parent);
  return text;
}

}  // namespace

// Shows the stored keys alone; unlike node_text, it leaves out a pending key.
std::string explorer_keys_text(const BPTreeNode *node) {
  return list_text(
      std::vector<uint64_t>(node->keys, node->keys + node->keys_length));
}

void ExplorerPartMaker::begin(Operation operation, uint64_t key, uint64_t high,
                              bool worded) {
  operation_ = operation;
  key_ = key;
  high_ = high;
  worded_ = worded;
  visited_ = 0;
  leaf_ = nullptr;
  // path_ and the deletion's levels are the descent's, which sets them.
  range_hits_.clear();
  range_keys_.clear();
}

std::string ExplorerPartMaker::command() const {
  switch (operation_) {
    case kInsert:
      return "insert " + std::to_string(key_);
    case kDelete:
      return "delete " + std::to_string(key_);
    case kFind:
      return "find " + std::to_string(key_);
    case kRange:
      break;
  }
  return "range " + std::to_string(key_) + " " + std::to_string(high_);
}

bool ExplorerPartMaker::shows_answer(const ExplorerPart &part, bool last) {
  return part.event != "descend" && (part.event != "range" || last);
}

ExplorerPart ExplorerPartMaker::range_read(const BPTreeNode *leaf) {
  ExplorerPart part;
  part.event = "range";
  std::vector<uint64_t> in_range;
  const uint64_t *beyond = nullptr;  // the first key past high, if any
  for (int i = 0; i < leaf->keys_length; ++i) {
    const uint64_t key = leaf->keys[i];
    if (key > high_) {
      beyond = &leaf->keys[i];
      break;
    }
    if (key >= key_) in_range.push_back(key);
  }
  part.caption = command() + " reads leaf " + explorer_keys_text(leaf) + ": ";
  part.caption +=
      in_range.empty() ? "no key in range" : list_text(in_range) + " in range";
  if (beyond != nullptr) {
    part.caption += "; " + std::to_string(*beyond) + " > " +
                    std::to_string(high_) + " ends the walk";
  }
  // Every leaf read so far that held a key in range stays marked, with its
  // keys; a leaf without one is on the path alone.
  if (!in_range.empty()) range_hits_.push_back(leaf);
  for (uint64_t key : in_range) range_keys_.push_back({leaf, key, "in-range"});
  part.visited = visited_;
  part.path = path_;
  part.path.push_back(leaf);
  part.hit = range_hits_;
  part.keys = range_keys_;
  part.subject = leaf;
  return part;
}

void ExplorerPartMaker::descend(const BPTreeEvent &event,
                                std::vector<ExplorerPart> *parts) {
  const BPTreeNode *leaf = event.node;
  const bool search = operation_ == kFind || operation_ == kRange;
  path_.clear();
  path_children_.clear();
  path_keys_.clear();
  for (int level = 0; level < event.path_length; ++level) {
    const BPTreeNode *node = event.path[level].node;
    path_.push_back(node);
    if (operation_ == kDelete) {
      path_children_.emplace_back(node->children,
                                  node->children + node->children_length);
      path_keys_.emplace_back(node->keys, node->keys + node->keys_length);
    }
  }
  leaf_ = leaf;
  visited_ = event.path_length + 1;
  if (event.path_length == 0) {
    ExplorerPart part;
    part.index_event = &event;
    part.event = "descend";
    part.caption = command() + ": the root is the only node, a leaf " +
                   list_text(keys_at(leaf, event));
    part.path = {leaf};
    part.subject = leaf;
    part.visited = search ? 1 : 0;
    parts->push_back(std::move(part));
  }
  // One part per inner node visited, each marking the path so far and the
  // child it takes.
  for (int level = 0; level < event.path_length; ++level) {
    const BPTreeNode *node = event.path[level].node;
    const int child = event.path[level].child_index;
    const bool last = level + 1 == event.path_length;
    ExplorerPart part;
    part.index_event = &event;
    part.event = "descend";
    part.compares = true;
    part.compared_key = key_;
    part.comparison = comparison_text(node, child, key_);
    part.child = child;
    part.subject = node;
    part.caption =
        command() + ": in " + node_text(node, event) + ", " + part.comparison;
    if (last) part.caption += "; reach leaf " + list_text(keys_at(leaf, event));
    part.path.assign(path_.begin(), path_.begin() + level + 1);
    part.path.push_back(last ? leaf : event.path[level + 1].node);
    part.visited = search ? level + 1 : 0;
    parts->push_back(std::move(part));
  }
  if (operation_ == kRange) parts->push_back(range_read(leaf));
}

void ExplorerPartMaker::name_rebalance(const BPTreeEvent &event,
                                       ExplorerPart *part) const {
  part->subject = event.node;
  part->side = event.side;
  for (size_t level = 0; level < path_.size(); ++level) {
    if (path_[level] != event.parent) continue;
    // The parent's children as they were before this event: the node that
    // fell short and its sibling, even when the merge freed one of them.
    const std::vector<const BPTreeNode *> &children = path_children_[level];
    const int short_index = event.kind == kBPTreeMerge && event.side < 0
                                ? event.child_index + 1
                                : event.child_index;
    part->subject = children[static_cast<size_t>(short_index)];
    part->sibling = children[static_cast<size_t>(short_index + event.side)];
    return;
  }
}

void ExplorerPartMaker::note_separators(const BPTreeEvent &event,
                                        ExplorerPart *part) {
  // The ancestors alive at this event: the whole path at a removal, the
  // parent and above at a rebalance (a merge below may have freed nodes
  // of the path under the parent).
  size_t levels = path_.size();
  if (event.kind != kBPTreeRemove) {
    levels = 0;
    while (levels < path_.size() && path_[levels] != event.parent) ++levels;
    if (levels == path_.size()) return;
    ++levels;
  }
  for (size_t level = 0; level < levels; ++level) {
    const BPTreeNode *node = path_[level];
    std::vector<uint64_t> &was = path_keys_[level];
    const std::vector<uint64_t> now(node->keys, node->keys + node->keys_length);
    std::vector<uint64_t> kept = was;
    // A merge takes its own separator out of the parent, which is no change
    // in place.
    if (event.kind == kBPTreeMerge && node == event.parent) {
      kept.erase(kept.begin() + event.child_index);
    }
    if (kept.size() == now.size()) {
      for (size_t i = 0; i < now.size(); ++i) {
        if (kept[i] == now[i]) continue;
        part->separators.push_back({node, kept[i], now[i]});
        part->keys.push_back({node, now[i], "separator"});
        // An inner borrow words its parent's rotation itself.
        if (event.kind == kBPTreeBorrow && !event.node->is_leaf &&
            node == event.parent) {
          continue;
        }
        part->caption += "; in " + node_text(node, event) + ", separator " +
                         std::to_string(kept[i]) + " becomes " +
                         std::to_string(now[i]);
      }
    }
    was = now;
  }
}

void ExplorerPartMaker::on_index_event(const BPTreeEvent &event,
                                       std::vector<ExplorerPart> *parts) {
  if (!worded_) {
    // The same parts, by kind alone.
    static constexpr const char *kKinds[] = {
        "descend", "place",  "replace", "remove", "leaf-split", "inner-split",
        "grow",    "borrow", "merge",   "shrink", "range"};
    static_assert(kBPTreeLeafRead == 10, "kKinds follows BPTreeEventKind");
    ExplorerPart part;
    part.event = kKinds[event.kind];
    const int copies =
        event.kind == kBPTreeDescend ? std::max(event.path_length, 1) : 1;
    for (int i = 0; i < copies; ++i) parts->push_back(part);
    if (event.kind == kBPTreeDescend && operation_ == kRange) {
      part.event = "range";  // the first leaf read, the descent's
      parts->push_back(std::move(part));
    }
    return;
  }
  if (event.kind == kBPTreeDescend) {
    descend(event, parts);
    return;
  }
  ExplorerPart part;
  part.index_event = &event;
  const std::string key = std::to_string(event.key);
  const BPTreeNode *node = event.node;
  part.subject = node;
  switch (event.kind) {
    case kBPTreeDescend:
      return;  // above
    case kBPTreeLeafRead:
      path_.clear();
      for (int level = 0; level < event.path_length; ++level) {
        path_.push_back(event.path[level].node);
      }
      leaf_ = node;
      ++visited_;
      parts->push_back(range_read(node));
      parts->back().index_event = &event;
      return;
    case kBPTreePlace: {
      const size_t count = keys_at(node, event).size();
      const bool over = count > static_cast<size_t>(2 * node->order);
      part.event = "place";
      part.caption = key + (over ? " goes into " : " is placed in ") +
                     node_text(node, event) + ": " + count_text(count) +
                     (over ? ", more than " : ", at most ") +
                     capacity_text(node);
      part.changed = {node};
      part.keys = {{node, event.key, "placed"}};
      break;
    }
    case kBPTreeReplace:
      part.event = "replace";
      part.caption = key + " is already in " + node_text(node, event) +
                     ": its value is replaced, and the shape stays";
      part.changed = {node};
      part.keys = {{node, event.key, "placed"}};
      break;
    case kBPTreeRemove: {
      const size_t count = static_cast<size_t>(node->keys_length);
      part.event = "remove";
      part.caption =
          key + " leaves " + node_text(node, event) + ": " + count_text(count);
      if (node == event.root) {
        part.caption +=
            "; the root may hold fewer than " + std::to_string(node->order);
      } else {
        part.caption +=
            (count < static_cast<size_t>(node->order) ? ", fewer than "
                                                      : ", at least ") +
            std::to_string(node->order);
      }
      part.changed = {node};
      part.keys = {{node, event.key, "removed"}};
      note_separators(event, &part);
      break;
    }
    case kBPTreeLeafSplit:
    case kBPTreeInnerSplit:
      part.event =
          event.kind == kBPTreeLeafSplit ? "leaf-split" : "inner-split";
      part.caption = split_text(event);
      // The parent takes the key next; a split root's parent is the root
      // that the growth makes, which a picture draws already (null here).
      part.changed = {node, event.sibling, event.pending_node};
      part.sibling = event.sibling;
      part.moves_up = true;
      part.up_key = event.key;
      part.up_from = event.kind == kBPTreeLeafSplit ? event.sibling : node;
      part.up_to = event.pending_node;
      part.keys = {{event.pending_node, event.key, "moved-up"}};
      break;
    case kBPTreeGrow:
      part.event = "grow";
      part.caption = "the root split, so the tree grows: a new root [" + key +
                     "] over " + explorer_keys_text(node->children[0]) +
                     " and " + explorer_keys_text(node->children[1]) +
                     "; height " + std::to_string(height_of(event.root));
      part.changed = {node, node->children[0], node->children[1]};
      part.keys = {{node, event.key, "moved-up"}};
      break;
    case kBPTreeBorrow:
      part.event = "borrow";
      part.caption = borrow_text(event);
      part.changed = {node,
                      event.parent->children[event.child_index + event.side],
                      event.parent};
      name_rebalance(event, &part);
      note_separators(event, &part);
      break;
    case kBPTreeMerge:
      part.event = "merge";
      part.caption = merge_text(event);
      part.changed = {node, event.parent};
      name_rebalance(event, &part);
      note_separators(event, &part);
      break;
    case kBPTreeShrink:
      part.event = "shrink";
      part.caption =
          "the root had one child left, whose contents move up into it: "
          "the root is now " +
          std::string(node->is_leaf ? "a leaf " : "") +
          explorer_keys_text(node) + ", height " +
          std::to_string(height_of(event.root));
      part.changed = {node};
      path_keys_.clear();
      break;
  }
  parts->push_back(std::move(part));
}

ExplorerPart ExplorerPartMaker::found(bool stored, uint64_t data) const {
  ExplorerPart part;
  part.event = stored ? "found" : "not-found";
  if (!worded_) return part;
  const std::string key = std::to_string(key_);
  part.caption = command() + ": leaf " + explorer_keys_text(leaf_) +
                 (stored ? " holds " + key + ", value " + std::to_string(data)
                         : " has no " + key + ", so the tree has none");
  part.answer =
      command() + ": " +
      (stored ? std::string(std::to_string(data)) : std::string("not stored"));
  part.visited = visited_;
  part.path = path_;
  part.path.push_back(leaf_);
  part.subject = leaf_;
  if (stored) {
    part.hit = {leaf_};
    part.keys = {{leaf_, key_, "found"}};
  }
  return part;
}
