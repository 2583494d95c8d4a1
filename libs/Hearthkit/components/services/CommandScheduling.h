// Recurring schedules of commands: a point in time that repeats (minute,
// hour, day of the month, month, day of the week) and the command to run.
// Both types are registered with the struct parser at start-up and reached
// by name ("DayOfWeek", "RecurringSchedule") through its registries.
#pragma once

#include "autorun.h"

// Every value has two names, the full one first.
typedef enum DayOfWeek {
	DAYOFWEEK_EVERYDAY = -1 AEN_NAME(Everyday, All),
	DAYOFWEEK_SUNDAY = 0 AEN_NAME(Sunday, Sun),
	DAYOFWEEK_MONDAY = 1 AEN_NAME(Monday, Mon),
	DAYOFWEEK_TUESDAY = 2 AEN_NAME(Tuesday, Tue),
	DAYOFWEEK_WEDNESDAY = 3 AEN_NAME(Wednesday, Wed),
	DAYOFWEEK_THURSDAY = 4 AEN_NAME(Thursday, Thu),
	DAYOFWEEK_FRIDAY = 5 AEN_NAME(Friday, Fri),
	DAYOFWEEK_SATURDAY = 6 AEN_NAME(Saturday, Sat),
} DayOfWeek;
AUTO_ENUM;

typedef struct RecurringSchedule {
	int minute;
	int hour;
	int dom;       // day of the month
	int month;
	DayOfWeek dow; // DAYOFWEEK_EVERYDAY: every day
	char *command; // owned
} RecurringSchedule;
AUTO_STRUCT;
