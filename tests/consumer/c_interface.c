/* The index's C interface, used from C11: every function of bptree.h,
 * sorted_array.h and Array.h, each checked on a small case whose answer is
 * known. Built in the project's own tests and, by .ci/consumer, against the
 * installed package with gcc -std=c11 -Wall -Wextra -Wpedantic -Werror.
 * Exits 0 when every check holds; otherwise names each failed check on
 * standard error and exits 1.
 *
 * Usage: c_interface DIRECTORY (a writable directory for one snapshot). */
#include <directory_index/Array.h>
#include <directory_index/bptree.h>
#include <directory_index/sorted_array.h>
#include <directory_index/version.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Works through four groups of checks in a fixed sequence, constants, sorted arrays, growable
   arrays and the tree, and carries on after a failed check so that one run can report several.
   CHECK adds each failure to this shared counter, which main turns into the exit status at the
   end. Functions that write text are pointed at a temporary stream, which contents reads back for
   comparison. The steps inside a group build on each other: the lengths and entry counts expected
   later rest on the insertions and deletions made before them. */
static int failures = 0;

/* The condition is evaluated exactly once, so calls that change the tree or an array can stand
   inside it. The do-while wrapper makes the macro a single statement, which lets it be the whole
   body of a for loop. Since a failed check does not return, code that goes on to use a checked
   pointer needs its own null test. */
#define CHECK(condition)                                                      \
  do {                                                                        \
    if (!(condition)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                             \
    }                                                                         \
  } while (0)

/* What a writer put into a temporary stream, as one string; the caller
 * frees it. */
static char *contents(FILE *stream) {
  /* The text lives in one static buffer that the next call overwrites, so compare a result before
     asking for another. At most 4095 bytes are kept, one being reserved for the terminator. */
  static char text[4096];
  size_t length;
  rewind(stream);
  length = fread(text, 1, sizeof text - 1, stream);
  text[length] = '\0';
  /* The stream is closed here, so callers must neither close it nor use it afterwards. */
  fclose(stream);
  return text;
}

static void check_constants(void) {
  /* Constant expressions in C: a file-scope array's size and a case label. */
  static const char room[kMaxOrder == 1 << 16 ? 1 : -1] = {0};
  (void)room;
  CHECK(kRecommendedOrder == 64);
  CHECK(DIRECTORY_INDEX_VERSION_MAJOR >= 0 &&
        DIRECTORY_INDEX_VERSION_MINOR >= 0 &&
        DIRECTORY_INDEX_VERSION_PATCH >= 0);
  {
    /* Rebuilds the version string from its three numbers, so that the function and the string
       macro are both held to the same source. */
    char expected[32];
    snprintf(expected, sizeof expected, "%d.%d.%d",
             DIRECTORY_INDEX_VERSION_MAJOR, DIRECTORY_INDEX_VERSION_MINOR,
             DIRECTORY_INDEX_VERSION_PATCH);
    CHECK(strcmp(directory_index_version(), expected) == 0);
    CHECK(strcmp(DIRECTORY_INDEX_VERSION_STRING, expected) == 0);
  }
}

static void check_sorted_array(void) {
  /* Eight slots for three values leave room for the insertions below, which grow the array in
     place. */
  uint64_t values[8] = {10, 20, 30};
  int length = 3;
  /* Starts at a value that no search below should yield, so the checks on index show that it was
     really written: 0 for a hit, -1 for a miss. */
  int index = 7;
  SortedArraySearchPath path;
  BPTreeNode *nodes[4];
  int nodes_length = 0;
  /* These addresses serve only as two distinct pointer values to store and compare; no node is
     ever read through them. */
  BPTreeNode *a = (BPTreeNode *)&values[0];
  BPTreeNode *b = (BPTreeNode *)&values[1];

  CHECK(lower_bound(length, values, 20) == 1);
  /* 25 is absent, so the result is the position of the first larger value, 30, at index 2. */
  CHECK(lower_bound(length, values, 25) == 2);
  CHECK(sorted_array_find_index(length, values, 30) == 2);
  CHECK(sorted_array_find_index(length, values, 31) == -1);
  CHECK(sorted_array_search(length, values, 10, &index) && index == 0);
  CHECK(!sorted_array_search(length, values, 11, &index) && index == -1);
  CHECK(!sorted_array_search(length, values, 11, NULL));
  CHECK(sorted_array_lower_bound_distinct(length, values, 21) == 2);
  CHECK(sorted_array_lower_bound_distinct(0, NULL, 5) == 0);

  /* Remembers the search path in use, because the portable one is forced further down and this one
     is put back afterwards. */
  path = sorted_array_search_path();
  CHECK(sorted_array_search_path_supported(path));
  CHECK(sorted_array_search_path_supported(kSortedArraySearchPortable));
  CHECK(strcmp(sorted_array_search_path_name(kSortedArraySearchPortable),
               "portable") == 0);
  CHECK(strcmp(sorted_array_search_path_name(kSortedArraySearchAvx2), "avx2") ==
        0);
  CHECK(strcmp(sorted_array_search_path_name(kSortedArraySearchAvx512),
               "avx512") == 0);
  CHECK(sorted_array_search_path_report() == NULL ||
        strlen(sorted_array_search_path_report()) > 0);
  CHECK(sorted_array_use_search_path(kSortedArraySearchPortable));
  CHECK(sorted_array_search_path() == kSortedArraySearchPortable);
  CHECK(sorted_array_lower_bound_distinct(length, values, 30) == 2);
  CHECK(sorted_array_use_search_path(path));

  /* From {10, 20, 30}, 25 goes in at index 2 and the length becomes 4; deleting the value 10 then
     leaves {20, 25, 30}. */
  CHECK(sorted_array_insert(&length, values, 25) == 2 && length == 4);
  sorted_array_delete(&length, values, 10);
  CHECK(length == 3 && values[0] == 20 && values[1] == 25 && values[2] == 30);
  /* Putting 5 in front and 40 at the end gives {5, 20, 25, 30, 40}; deleting index 2 removes 25,
     which leaves the four values printed below. */
  array_insert_at_index(&length, values, 0, 5);
  array_append(&length, values, 40);
  array_delete_at_index(&length, values, 2);
  {
    FILE *out = tmpfile();
    CHECK(out != NULL);
    if (out != NULL) {
      array_fprint(out, length, values);
      CHECK(strcmp(contents(out), "[5, 20, 30, 40]\n") == 0);
    }
  }
  /* Output to standard output is only exercised, not compared; the same array was compared through
     the stream variant above. */
  printf("array_print: ");
  array_print(length, values);

  array_append_BPTreeNode(&nodes_length, nodes, b);
  array_insert_at_index_BPTreeNode(&nodes_length, nodes, 0, a);
  CHECK(nodes_length == 2 && nodes[0] == a && nodes[1] == b);
  array_delete_at_index_BPTreeNode(&nodes_length, nodes, 0);
  CHECK(nodes_length == 1 && nodes[0] == b);
}

static void check_arrays(void) {
  IntegerArray *integers = IntegerArray_init(8);
  BPTreeNodeArray *nodes = BPTreeNodeArray_init(4);
  /* Addresses of local variables used as two distinct pointer values; they are stored and
     compared, never followed. */
  BPTreeNode *a = (BPTreeNode *)&integers;
  BPTreeNode *b = (BPTreeNode *)&nodes;
  int index = 0;

  CHECK(integers != NULL && integers->size == 0);
  /* Each call returns the index where the value landed: 30 enters an empty array at 0, then 10
     goes in front of it, also at 0. Inserting 20 at index 1 and appending 40 keeps the array
     ascending, which the binary searches below depend on. */
  CHECK(IntegerArray_insert_sorted(integers, 30) == 0);
  CHECK(IntegerArray_insert_sorted(integers, 10) == 0);
  IntegerArray_insert_at_index(integers, 1, 20);
  IntegerArray_append(integers, 40);
  CHECK(IntegerArray_binary_search(integers, 20, &index) && index == 1);
  CHECK(!IntegerArray_binary_search(integers, 25, &index) && index == -1);
  CHECK(_lower_bound(integers, 25) == 2);
  {
    FILE *out = tmpfile();
    CHECK(out != NULL);
    if (out != NULL) {
      IntegerArray_fprint(out, integers);
      CHECK(strcmp(contents(out), "[10, 20, 30, 40]\n") == 0);
    }
  }
  printf("IntegerArray_print: ");
  IntegerArray_print(integers);
  IntegerArray_destroy(&integers);
  CHECK(integers == NULL);

  BPTreeNodeArray_append(nodes, b);
  BPTreeNodeArray_insert_at_index(nodes, 0, a);
  CHECK(nodes->size == 2 && nodes->items[0] == a && nodes->items[1] == b);
  BPTreeNodeArray_delete_at_index(nodes, 1);
  CHECK(nodes->size == 1 && nodes->items[0] == a);
  BPTreeNodeArray_destroy(&nodes);
  CHECK(nodes == NULL);
}

/* Counts the observer's events by kind. */
typedef struct EventCounts {
  /* Indexed directly by event kind, with kBPTreeLeafRead as the highest index; a kind numbered
     above it would need a larger array. */
  int by_kind[kBPTreeLeafRead + 1];
} EventCounts;

static void count_event(const BPTreeEvent *event, void *context) {
  EventCounts *counts = (EventCounts *)context;
  ++counts->by_kind[event->kind];
}

/* Marks every node with a class of its pre-order number. */
static void mark_node(const BPTreeNode *node, BPTreeDotMark *mark,
                      void *context) {
  /* The context is the caller's counter, raised once per call so that the caller can tell the
     callback ran. The class text is the same for every node. */
  int *calls = (int *)context;
  (void)node;
  ++*calls;
  mark->node_attributes = "class=\"c\"";
  mark->edge_attributes = NULL;
}

/* One tree is carried through all the blocks but the last. It holds nine entries after the first
   deletions, 10 to 100 without 60, and ten once the observer block has added 65; a block that
   changes the entries must keep the later counts in step. */
static void check_tree(const char *directory) {
  /* Order 1: nodes of at most two keys, so that ten keys make three levels. */
  BPTreeNode *root = bptree_init(1);
  const BPTreeNode *reader;
  BPTreeStats stats;
  uint64_t data = 0;
  uint64_t key;
  uint64_t i;
  char message[128];

  for (i = 1; i <= 10; ++i) CHECK(bptree_insert(root, i * 10, i * 100));
  /* Inserting a stored key returns false but still replaces its value: 50 now carries 555 instead
     of 500, which the later checks expect. */
  CHECK(!bptree_insert(root, 50, 555));
  CHECK(bptree_delete(root, 60));
  CHECK(!bptree_delete(root, 60));

  /* Every reading call takes a pointer to a const tree. */
  reader = root;
  CHECK(bptree_search(reader, 50, &data) && data == 555);
  /* A sentinel, to show that a failed search leaves the output value as it was. */
  data = 7;
  CHECK(!bptree_search(reader, 60, &data) && data == 7);
  bptree_stats(reader, &stats);
  CHECK(stats.entries == 9 && stats.height >= 3 && stats.leaves >= 3 &&
        stats.inner_nodes >= 1 && stats.heap_bytes > 0);
  CHECK(bptree_verify(reader, message, (int)sizeof message) &&
        message[0] == '\0');
  CHECK(bptree_verify(reader, NULL, 0));

  {
    const uint64_t probes[] = {50, 60, 100, 7};
    uint64_t found_data[4] = {0, 0, 0, 0};
    bool found[4];
    /* Results line up with the probes, not with key order: 50 and 100 are found, 60 was deleted
       and 7 was never stored, so the count is 2. */
    CHECK(bptree_search_batch(reader, probes, 4, found_data, found) == 2);
    CHECK(found[0] && found_data[0] == 555 && !found[1] && found[2] &&
          found_data[2] == 1000 && !found[3]);
    CHECK(bptree_search_batch(reader, NULL, 0, NULL, NULL) == 0);
  }

  {
    BPTreeCursor *cursor = NULL;
    const uint64_t *keys;
    const uint64_t *values;
    int n;
    uint64_t walked = 0;
    /* Unlike bptree_insert, this leaves the value of a stored key alone, so 50 still gives 555 on
       the next line. */
    CHECK(!bptree_try_insert(root, 50, 1, NULL));
    CHECK(bptree_search(root, 50, &data) && data == 555);
    CHECK(bptree_try_insert(root, 60, 600, &cursor));
    CHECK(cursor != NULL && BPTreeCursor_next(cursor, &key, &data) &&
          key == 60 && data == 600);
    BPTreeCursor_destroy(&cursor);
    /* Takes 60 out again so that the walk below meets nine entries. */
    CHECK(bptree_delete(root, 60));

    /* The whole tree in spans one way, and back. */
    cursor = BPTreeCursor_init(reader, 0);
    while ((n = BPTreeCursor_next_span(cursor, 1000, &keys, &values)) > 0) {
      /* Values are ten times their keys except at 50, whose 555 would give 55. */
      CHECK(keys[0] == values[0] / 10 || keys[0] == 50);
      walked += (uint64_t)n;
    }
    CHECK(walked == 9);
    /* The cursor now stands past the last entry, so a step back limited to one entry yields 100. */
    n = BPTreeCursor_prev_span(cursor, 1, &keys, &values);
    CHECK(n == 1 && keys[0] == 100 && values[0] == 1000);
    BPTreeCursor_destroy(&cursor);
  }

  {
    BPTreeCursor *cursor = BPTreeCursor_init(reader, 35);
    BPTreeCursor *copy;
    CHECK(BPTreeCursor_next(cursor, &key, &data) && key == 40 && data == 400);
    copy = BPTreeCursor_copy(cursor);
    /* A cursor stands between entries: stepping back returns the 40 just read. The copy keeps its
       own position after 40 and so moves on to 50. */
    CHECK(BPTreeCursor_prev(cursor, &key, NULL) && key == 40);
    CHECK(BPTreeCursor_next(copy, &key, NULL) && key == 50);
    BPTreeCursor_destroy(&copy);
    CHECK(copy == NULL);
    BPTreeCursor_destroy(&cursor);

    cursor = BPTreeCursor_init_last(reader);
    CHECK(BPTreeCursor_prev(cursor, &key, &data) && key == 100 && data == 1000);
    CHECK(BPTreeCursor_next(cursor, &key, NULL) && key == 100);
    CHECK(!BPTreeCursor_next(cursor, &key, &data));
    BPTreeCursor_destroy(&cursor);
  }

  {
    FILE *out = tmpfile();
    CHECK(out != NULL);
    if (out != NULL) {
      bptree_fprint(out, reader, 0);
      CHECK(strncmp(contents(out), "[", 1) == 0);
    }
    out = tmpfile();
    CHECK(out != NULL);
    if (out != NULL) {
      bptree_print_dot(reader, out);
      CHECK(strncmp(contents(out), "digraph bptree {", 16) == 0);
    }
    out = tmpfile();
    CHECK(out != NULL);
    if (out != NULL) {
      int calls = 0;
      bptree_print_dot_marked(reader, out, mark_node, &calls);
      CHECK(strstr(contents(out), "class=\"c\"") != NULL && calls > 0);
    }
    printf("bptree_print:\n");
    bptree_print(reader, 1);
  }

  {
    EventCounts counts;
    /* Starts as an unrelated address, so the check proves that the getter stored the registered
       context. */
    void *context = &root;
    memset(&counts, 0, sizeof counts);
    bptree_set_observer(count_event, &counts);
    CHECK(bptree_get_observer(&context) == count_event && context == &counts);
    CHECK(bptree_insert(root, 65, 650));
    CHECK(bptree_search(root, 65, &data));
    /* Must come before counts goes out of scope, or later tree calls would report into a dead
       local variable. */
    bptree_set_observer(NULL, NULL);
    CHECK(bptree_get_observer(NULL) == NULL);
    /* One insertion and one search together report two descents, although the tree has several
       levels; only the insertion places an entry. */
    CHECK(counts.by_kind[kBPTreeDescend] == 2 &&
          counts.by_kind[kBPTreePlace] == 1);
  }

  {
    char path[1024];
    BPTreeNode *loaded;
    FILE *stream = tmpfile();
    snprintf(path, sizeof path, "%s/c_interface.snapshot", directory);
    CHECK(bptree_save(reader, path, message, (int)sizeof message));
    /* With order 0 the loaded tree comes back with the order it was saved with, here 1. */
    loaded = bptree_load(path, 0, message, (int)sizeof message);
    CHECK(loaded != NULL && loaded->order == 1);
    if (loaded != NULL) {
      CHECK(bptree_search(loaded, 65, &data) && data == 650);
      bptree_destroy(&loaded);
    }
    /* Deletes the snapshot and also sets up the next check, where loading the absent file must
       return null and name the path in the message. */
    remove(path);
    CHECK(bptree_load(path, 0, message, (int)sizeof message) == NULL &&
          strstr(message, path) != NULL);

    CHECK(stream != NULL);
    if (stream != NULL) {
      CHECK(bptree_write(reader, stream, message, (int)sizeof message));
      /* Writing leaves the position at the end, so the stream must be rewound before it is read. */
      rewind(stream);
      loaded =
          bptree_read(stream, kRecommendedOrder, message, (int)sizeof message);
      CHECK(loaded != NULL && loaded->order == kRecommendedOrder);
      if (loaded != NULL) {
        bptree_stats(loaded, &stats);
        /* Read back at order 64, all ten entries fit in a single leaf, hence height 1 where the
           order-1 tree had at least three levels. */
        CHECK(stats.entries == 10 && stats.height == 1);
        bptree_destroy(&loaded);
      }
      fclose(stream);
    }
  }

  {
    BPTreeNode *copy = bptree_clone(reader);
    CHECK(copy != NULL && copy != root);
    if (copy != NULL) {
      /* Deleting 65 from the copy while the original still finds it shows that the two trees share
         no entries. */
      CHECK(bptree_delete(copy, 65) && bptree_search(root, 65, &data));
      CHECK(bptree_verify(copy, NULL, 0));
      bptree_destroy(&copy);
    }
  }

  bptree_destroy(&root);
  CHECK(root == NULL);

  {
    const uint64_t keys[] = {1, 2, 3, 4, 5};
    const uint64_t values[] = {11, 12, 13, 14, 15};
    const uint64_t descending[] = {2, 1};
    BPTreeNode *bulk = bptree_bulk_load(2, keys, values, 5);
    CHECK(bulk != NULL);
    if (bulk != NULL) {
      bptree_stats(bulk, &stats);
      /* A leaf of order 2 holds at most four keys, so five entries need two leaves. */
      CHECK(stats.entries == 5 && stats.leaves == 2);
      CHECK(bptree_search(bulk, 4, &data) && data == 14);
      bptree_destroy(&bulk);
    }
    /* Keys that are not ascending are refused with a null result. */
    CHECK(bptree_bulk_load(2, descending, values, 2) == NULL);
  }
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: c_interface DIRECTORY\n");
    /* Wrong usage has its own status, 2, to tell it apart from failed checks, which give 1. */
    return 2;
  }
  check_constants();
  check_sorted_array();
  check_arrays();
  check_tree(argv[1]);
  if (failures != 0) {
    fprintf(stderr, "c_interface: %d checks failed\n", failures);
    return 1;
  }
  printf("c_interface: every check holds\n");
  return EXIT_SUCCESS;
}
