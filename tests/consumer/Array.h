// The consumer's own Array.h, guarded by the plain name a header of that name
// most often takes. The index's headers included after it must still be read.
#ifndef ARRAY_H_
#define ARRAY_H_

// Three slots: all the consumer needs.
struct ConsumerArray {
  int items[3];
};

#endif  // ARRAY_H_
