/*
 * Checks how a record is built, printed and refused, using DirectoryRecord_init,
 * DirectoryRecord_print and DirectoryRecord_destroy. Printing is compared as one whole string
 * captured from standard output, so a changed label, order or line break fails. The limits are
 * tested from both sides: texts of exactly 10 or 20 characters must come back unchanged, and
 * longer ones must end the process with a message naming the field.
 */
#include <directory_index/DirectoryRecord.h>
#include <gtest/gtest.h>

#include <string>

#include "capture.h"

namespace {

std::string printed(DirectoryRecord *record) {
  return capture_stdout([&] { DirectoryRecord_print(record); });
}

TEST(DirectoryRecord, PrintsFourLinesWithPaddedMonthAndDay) {
  struct Case {
    const char *name;
    int year, month, day;
    const char *date_line;
  };
  // The last row holds values no calendar has, since init does not check dates. Padding counts
  // digits and not the sign: day -5 prints as "-05", where a plain %02d would give "-5", and month
  // 123 keeps its three digits.
  const Case cases[] = {
      {"Avelin", 1998, 11, 4, "Birth Date: 1998-11-04\n"},
      {"", 2001, 6, 27, "Birth Date: 2001-06-27\n"},
      {"Ada", 987, 123, -5, "Birth Date: 987-123--05\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.date_line);
    DirectoryRecord *record = DirectoryRecord_init(
        "0700000001", c.name, "Tamsberg", c.year, c.month, c.day);
    EXPECT_EQ(printed(record), std::string("Phone Number: 0700000001\n") +
                                   "Name: " + c.name + "\n" +
                                   "Surname: Tamsberg\n" + c.date_line);
    DirectoryRecord_destroy(&record);
    EXPECT_EQ(record, nullptr);
  }
}

TEST(DirectoryRecord, TextsExactlyAtTheirLimitAreStoredWhole) {
  const std::string phone(10, '7');
  const std::string name(20, 'n');
  const std::string surname(20, 's');
  DirectoryRecord *record = DirectoryRecord_init(phone.c_str(), name.c_str(),
                                                 surname.c_str(), 2000, 1, 1);
  EXPECT_EQ(record->phone_number, phone);
  EXPECT_EQ(record->name, name);
  EXPECT_EQ(record->surname, surname);
  DirectoryRecord_destroy(&record);
}

// GoogleTest runs suites whose names end in DeathTest before the others, so keep the suffix. Each
// statement dies in a child process, and the second argument is a pattern sought in its standard
// error.
TEST(DirectoryRecordDeathTest, TextOneOverItsLimitNamesTheFieldAndAborts) {
  // Five characters fit all three fields, so just one argument per call is too long.
  const std::string ok(5, 'x');
  const std::string phone(11, '7');
  const std::string name(21, 'n');
  EXPECT_DEATH(
      DirectoryRecord_init(phone.c_str(), ok.c_str(), ok.c_str(), 1, 1, 1),
      "init: phone_number is longer than its limit of 10 characters");
  EXPECT_DEATH(
      DirectoryRecord_init(ok.c_str(), name.c_str(), ok.c_str(), 1, 1, 1),
      "init: name is longer than its limit of 20 characters");
  EXPECT_DEATH(
      DirectoryRecord_init(ok.c_str(), ok.c_str(), name.c_str(), 1, 1, 1),
      "init: surname is longer than its limit of 20 characters");
}

// A text far over its limit is refused as one just over it is: a length
// check that looked one character further would take a text two over for one
// that fits, and copy it past the field.
TEST(DirectoryRecordDeathTest, TextFarOverItsLimitNamesTheFieldAndAborts) {
  struct Field {
    const char *name;
    int limit;
  };
  const Field fields[] = {{"phone_number", 10}, {"name", 20}, {"surname", 20}};
  const std::string ok(5, 'x');
  for (const Field &field : fields) {
    // For the limit 10 the lengths are 12, 21 and 4096; for 20 they are 22, 41 and 4096.
    for (const size_t length :
         {size_t(field.limit) + 2, size_t(field.limit) * 2 + 1, size_t{4096}}) {
      SCOPED_TRACE(std::string(field.name) + ", " + std::to_string(length));
      const std::string text(length, 'z');
      // As a std::string the name is compared by content below, not by address.
      const std::string field_name(field.name);
      const char *phone = field_name == "phone_number" ? text.c_str() : "1";
      const char *name = field_name == "name" ? text.c_str() : ok.c_str();
      const char *surname = field_name == "surname" ? text.c_str() : ok.c_str();
      EXPECT_DEATH(DirectoryRecord_init(phone, name, surname, 1, 1, 1),
                   "init: " + field_name + " is longer than its limit of " +
                       std::to_string(field.limit) + " characters");
    }
  }
}

}  // namespace
