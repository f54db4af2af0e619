// explorer_parts: the index's own events (bptree_set_observer) as the parts
// of an explorer step, each with its kind, its reason in the tree's own
// numbers, and the nodes it touched. The index reports what it does; this
// module only words it, reading the nodes as they are at the event, and adds
// the one part that is the explorer's own: a find's answer.
//
// A maker serves one operation at a time: begin() names it, then each index
// event becomes one part (a range's descent two: the descent and the first
// leaf read), and a find ends with found().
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
  std::vector<const BPTreeNode *> hit;      // a found key's leaf, a leaf read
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

  ExplorerPart range_read(const BPTreeNode *leaf) const;
};

// A node's keys as a caption shows them: "[10 20 30]".
std::string explorer_keys_text(const BPTreeNode *node);

#endif  // DIRECTORY_INDEX_EXPLORER_PARTS_H_
