// DirectoryRecord: one person, held in a single fixed-size heap block with the
// texts stored inline.
#ifndef DIRECTORY_INDEX_DIRECTORY_RECORD_H_
#define DIRECTORY_INDEX_DIRECTORY_RECORD_H_

#include <directory_index/export.h>

// Field sizes, terminator included.
constexpr int kPhoneNumberSize = 11;  // at most 10 characters
constexpr int kNameSize = 21;         // at most 20 characters
constexpr int kSurnameSize = 21;      // at most 20 characters

struct DirectoryRecord {
  char phone_number[kPhoneNumberSize];
  char name[kNameSize];
  char surname[kSurnameSize];
  int birth_date_year;  // no field is validated: any int is stored and printed
  int birth_date_month;
  int birth_date_day;
};

// Returns a new record holding copies of the three texts and the date, owned
// by the caller until it is handed to a Directory.
// A text that does not fit its field with its terminator is never shortened
// and never written past the field: one line naming the field and its limit
// goes to standard error and the process aborts.
// REQUIRES: the three texts are not null and are NUL-terminated; none is kept.
DIRECTORY_INDEX_API DirectoryRecord *DirectoryRecord_init(
    const char *phone_number, const char *name, const char *surname,
    int birth_date_year, int birth_date_month, int birth_date_day);

// Frees the record and sets *record to null.
// REQUIRES: record is not null; *record is a live record (destroyed once) that
// has not been handed to a Directory.
DIRECTORY_INDEX_API void DirectoryRecord_destroy(DirectoryRecord **record);

// Writes four lines: "Phone Number: ...", "Name: ...", "Surname: ..." and
// "Birth Date: YYYY-MM-DD" (month and day with at least two digits).
// REQUIRES: record is a live record.
DIRECTORY_INDEX_API void DirectoryRecord_print(DirectoryRecord *record);

#endif  // DIRECTORY_INDEX_DIRECTORY_RECORD_H_
