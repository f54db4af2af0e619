// explorer_picture: what a page shows of one part, made from a tree's shot
// (explorer_shot.h): the marked digraph or the outline, the stats of the
// tree shown, the description of the part and its marks in words, and the
// captions that come from a command line.
#ifndef DIRECTORY_INDEX_EXPLORER_PICTURE_H_
#define DIRECTORY_INDEX_EXPLORER_PICTURE_H_

#include <directory_index/bptree.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "explorer_ids.h"
#include "explorer_parts.h"
#include "explorer_shot.h"
#include "explorer_steps.h"

// The line as a caption: without its line end and outer blanks.
std::string explorer_trimmed(std::string_view line);

// A new tree's event ("order", "clear" or "fill") and caption, from the line
// that made it.
std::pair<std::string, std::string> explorer_new_tree(const std::string &line);

// Sets view's description: "step 4, part 3 of 5, leaf-split: CAPTION" and
// then marks_words, as the view's picture made them; and puts the step, the
// part and the event at the head of its scene.
void explorer_describe(int64_t step, ExplorerStepView *view,
                       const std::string &marks_words);

// A part's view: the tree below root as the index shows it at the part,
// marked as the part says; *marks_words gets the marks in words.
ExplorerStepView explorer_part_view(const BPTreeNode *root,
                                    const ExplorerPart &part,
                                    const ExplorerNodeIds &ids,
                                    std::string *marks_words);

// The view of a step of one part (step 0, a new tree, a fold, the end of a
// page): the tree below root, marked with what changed since before.
ExplorerStepView explorer_view_since(const TreeShot &before,
                                     const BPTreeNode *root,
                                     const ExplorerNodeIds &ids,
                                     std::string event, std::string caption,
                                     std::string *marks_words);

#endif  // DIRECTORY_INDEX_EXPLORER_PICTURE_H_
