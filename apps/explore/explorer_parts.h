// explorer_parts: the index's own events (bptree_set_observer) as the parts
// of an explorer step, each with its kind, its reason in the tree's own
// numbers, and the nodes it touched. The index reports what it does; this
// module only words it, reading the nodes as they are at the event, and adds
// the one part that is the explorer's own: a find's answer.
//
// A maker serves one operation at a time: begin() names it, then each index
// event becomes one part, but for a descent, which is one part per inner
// node visited (or one, when the root is a leaf), each with its comparison,
// and for a range's descent also the first leaf read; a find ends with
// found().
#ifndef DIRECTORY_INDEX_EXPLORER_PARTS_H_
#define DIRECTORY_INDEX_EXPLORER_PARTS_H_

#include <directory_index/bptree.h>

#include <cstdint>
#include <string>
#include <vector>

// One part as it happens.
struct ExplorerPart {
  std::string event;    // "descend", "place", "leaf-split", ...
  std::string caption;  // the reason, in the tree's numbers
  std::string answer;   // a find's or range's; "" otherwise
  int64_t visited = 0;  // nodes a find or range visited so far
  // The index's event while it is being reported, for a picture that shows
  // what is pending; null for a part made after the index returned.
  const BPTreeEvent *index_event = nullptr;
  std::vector<const BPTreeNode *> changed;  // created or changed
  std::vector<const BPTreeNode *> path;     // the descent, root first
  // A found key's leaf; every leaf so far that held a key in a range.
  std::vector<const BPTreeNode *> hit;

  // The node the part acts on (a split's overflowing node, the node that
  // fell short at a borrow or merge, the node a descent part visits, the
  // leaf that a key is placed in, removed from or found in, the leaf a
  // range reads), and a borrow's or merge's other node, on side (-1 left,
  // +1 right; 0 for other parts).
  const BPTreeNode *subject = nullptr;
  const BPTreeNode *sibling = nullptr;
  int side = 0;

  // Single keys marked, each in the node that holds it in the picture.
  struct KeyMark {
    const BPTreeNode *node;
    uint64_t key;
    const char *mark;  // "found", "in-range", "placed", "removed",
                       // "moved-up", "separator"
  };
  std::vector<KeyMark> keys;

  // A split's key that rises, from the node it leaves (a leaf split's
  // sibling, where it stays as the smallest key; an inner split's node) to
  // the parent, or null for the root that the growth will make.
  bool moves_up = false;
  uint64_t up_key = 0;
  const BPTreeNode *up_from = nullptr;
  const BPTreeNode *up_to = nullptr;

  // Separators of ancestors that the part changed in place.
  struct Separator {
    const BPTreeNode *node;
    uint64_t from;
    uint64_t to;
  };
  std::vector<Separator> separators;

  // A descent part's comparison at its node: "31 < 40: child 0".
  bool compares = false;
  uint64_t compared_key = 0;
  std::string comparison;
  int child = -1;
};

class ExplorerPartMaker {
 public:
  enum Operation { kInsert, kDelete, kFind, kRange };

  // The next events are operation's on key (a range's: on low ... high).
  // Unless worded, each part has its kind alone (no caption, answer, count
  // or marks), for a caller that only counts parts: wording them costs.
  void begin(Operation operation, uint64_t key, uint64_t high = 0,
             bool worded = true);

  // Appends the parts that event makes to *parts.
  void on_index_event(const BPTreeEvent &event,
                      std::vector<ExplorerPart> *parts);

  // A find's last part, once bptree_search answered stored (with data).
  ExplorerPart found(bool stored, uint64_t data) const;

  // Whether a part shows the answer: the search has reached it. A find's
  // descent parts do not; a range's parts before its last do not.
  static bool shows_answer(const ExplorerPart &part, bool last);

  // "find K" or "range LOW HIGH": the operation, as its answers name it.
  std::string command() const;

 private:
  Operation operation_ = kInsert;
  uint64_t key_ = 0;
  uint64_t high_ = 0;
  bool worded_ = true;
  int64_t visited_ = 0;
  std::vector<const BPTreeNode *> path_;  // the last descent's
  const BPTreeNode *leaf_ = nullptr;      // and its leaf
  // A deletion's descent, level by level: each inner node's children and
  // keys as the last part left them, to name a rebalance's nodes (the node
  // that fell short may be freed by then) and the separators it changed.
  std::vector<std::vector<const BPTreeNode *>> path_children_;
  std::vector<std::vector<uint64_t>> path_keys_;
  // A range's leaves read so far that held a key in range, and those keys.
  std::vector<const BPTreeNode *> range_hits_;
  std::vector<ExplorerPart::KeyMark> range_keys_;

  void descend(const BPTreeEvent &event, std::vector<ExplorerPart> *parts);
  ExplorerPart range_read(const BPTreeNode *leaf);
  void name_rebalance(const BPTreeEvent &event, ExplorerPart *part) const;
  void note_separators(const BPTreeEvent &event, ExplorerPart *part);
};

// A node's keys as a caption shows them: "[10 20 30]".
std::string explorer_keys_text(const BPTreeNode *node);

#endif  // DIRECTORY_INDEX_EXPLORER_PARTS_H_
