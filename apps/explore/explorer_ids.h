// explorer_ids: node identities that follow a node's contents, not its
// allocation, for pictures that match nodes across parts and steps. One
// counter per session hands out ids, fed by the index's own events; nothing
// walks the tree to find them, but for a whole new tree (load, restore,
// order, clear), whose nodes come from no event and take fresh ids in
// pre-order.
//
// The rules, event by event:
//   split    the left half (node) keeps its id; the right half (sibling) is
//            born with a new one
//   grow     the new left child, which takes the root's old contents, takes
//            the root's id; the root takes a new one
//   merge    the left node survives with its id; the right one's id ends
//   shrink   the root takes the id of its only child, whose contents it takes
// An id is never handed out twice in one session.
#ifndef DIRECTORY_INDEX_EXPLORER_IDS_H_
#define DIRECTORY_INDEX_EXPLORER_IDS_H_

#include <directory_index/bptree.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

class ExplorerNodeIds {
 public:
  // Fresh ids, in pre-order, for every node below root: a new tree.
  void renumber(const BPTreeNode *root);

  // Follows one index event of an operation on the tree, before anyone
  // draws the part it makes.
  void on_index_event(const BPTreeEvent &event);

  // node's id, or -1 for a node that no event or renumber named.
  int64_t id(const BPTreeNode *node) const;

  // The id the next node to be born will take: at a root split, the id of
  // the root that the growth which follows makes.
  int64_t next() const { return next_; }

  // The ids of the tree below root in pre-order, for a copy of the tree
  // (a checkpoint), and the state that the counter needs to go on from it.
  struct Saved {
    std::vector<int64_t> ids;
    int64_t next;
    int64_t only_child;
  };
  Saved save(const BPTreeNode *root) const;

  // Gives the nodes of copy, a tree of the shape saved came from, the ids
  // that saved holds, and goes on counting from there.
  void restore(const BPTreeNode *copy, const Saved &saved);

 private:
  std::unordered_map<const BPTreeNode *, int64_t> ids_;
  int64_t next_ = 1;
  // The id of the root's only child after a merge at the root's level:
  // the id that the root takes at the shrink that follows.
  int64_t only_child_ = -1;
};

#endif  // DIRECTORY_INDEX_EXPLORER_IDS_H_
