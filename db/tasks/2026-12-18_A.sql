-- Tasks database: where a task's last export read the change clock of its ERP database.

-- LAST_CLOCK is the database's change clock (the latest stamp given there) that the last export
-- read, and LAST_CLOCK_TX the number of the transaction that read it, so that the next export
-- tells the transactions still open that began after it (they stamp at least that clock) from
-- those that were open already. NULL before a task's first export by this version.
ALTER TABLE TASKS ADD LAST_CLOCK TIMESTAMP;
ALTER TABLE TASKS ADD LAST_CLOCK_TX BIGINT;

COMMIT WORK;
