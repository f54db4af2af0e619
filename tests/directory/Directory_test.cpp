/*
 * Checks a directory's printed layout and its behaviour when full. Records are numbered:
 * make_record builds record i and record_lines gives the text it must print, so the two have to
 * change together. An accepted record is freed through Directory_destroy, while a refused one has
 * to be destroyed by the test itself.
 */
#include <directory_index/Directory.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "capture.h"

namespace {

constexpr char kOuter[] = "========================\n";
constexpr char kBetween[] = "------------------------\n";

// Record i has the phone number 07<i>, the name N<i>, the surname S<i> and the
// birth date 2000-01-0<i>.
std::string record_lines(int i) {
  char lines[128];
  // The 0 before the day is literal, so i must stay a single digit: 10 would expect "010".
  std::snprintf(lines, sizeof lines,
                "Phone Number: 07%d\nName: N%d\nSurname: S%d\n"
                "Birth Date: 2000-01-0%d\n",
                i, i, i, i);
  return lines;
}

DirectoryRecord *make_record(int i) {
  char phone[16], name[16], surname[16];
  std::snprintf(phone, sizeof phone, "07%d", i);
  std::snprintf(name, sizeof name, "N%d", i);
  std::snprintf(surname, sizeof surname, "S%d", i);
  return DirectoryRecord_init(phone, name, surname, 2000, 1, i);
}

TEST(Directory, PrintsSeparatorsBetweenRecordsInInsertionOrder) {
  // With no records the two outer lines stand next to each other; with three, two separators fall
  // between them.
  for (int count = 0; count <= 3; ++count) {
    SCOPED_TRACE(count);
    Directory *directory = Directory_init();
    std::string expected = kOuter;
    for (int i = 1; i <= count; ++i) {
      ASSERT_TRUE(Directory_insert(directory, make_record(i)));
      if (i > 1) expected += kBetween;
      expected += record_lines(i);
    }
    expected += kOuter;
    EXPECT_EQ(capture_stdout([&] { Directory_print(directory); }), expected);
    Directory_destroy(&directory);
    EXPECT_EQ(directory, nullptr);
  }
}

TEST(Directory, RefusesTheRecordAfterItsCapacity) {
  Directory *directory = Directory_init();
  // The filler records are all alike, so this also relies on repeated phone numbers being
  // accepted.
  for (int i = 0; i < kDirectoryCapacity - 1; ++i) {
    ASSERT_TRUE(Directory_insert(directory, make_record(1)));
  }
  EXPECT_TRUE(Directory_insert(directory, make_record(2)));  // the 1000th
  DirectoryRecord *extra = make_record(3);
  EXPECT_FALSE(Directory_insert(directory, extra));  // the 1001st
  EXPECT_EQ(directory->records_length, kDirectoryCapacity);
  // Day 2 marks the last accepted record: a filler would show 1 and the refused record 3.
  EXPECT_EQ(directory->records[kDirectoryCapacity - 1]->birth_date_day, 2);
  // The refused record is still the caller's: it must be intact and freeable.
  EXPECT_STREQ(extra->phone_number, "073");
  DirectoryRecord_destroy(&extra);
  Directory_destroy(&directory);
}

}  // namespace
