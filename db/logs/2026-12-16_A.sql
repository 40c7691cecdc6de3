-- Logs database: an exchange is known by what it carries, not by the names it came under.

-- APPLIED_UNITS gets a row per exchange file applied (an archive's member, a bare file, an
-- attachment): UNIT_KEY is the BLAKE2b-256 digest of the file's bytes (64 hex digits),
-- FILE_NAME the file's name and UNIT_NAME the exchange it came in, as the run's lines name it.
-- SENDER and STAMP are the sending site and UTC stamp of the file's own name (a message's
-- sender: its listed address), STAMP NULL when the name carries none. Rows written before keep
-- a name as key.
ALTER TABLE APPLIED_UNITS ADD FILE_NAME VARCHAR(1024);
ALTER TABLE APPLIED_UNITS ADD UNIT_NAME VARCHAR(1024);

-- A received message is one row by its identifier and its content: DIGEST is the BLAKE2b-256
-- digest of its attachments (names and bytes; empty for a sent row, and for one stored before),
-- so that a second message with an identifier already stored and other content is kept beside
-- the first, never over it. SET_ASIDE_UNREADABLE is 1 when it was set aside because it did not
-- read whole (it was not confirmed, and its sender's resend is read).
ALTER TABLE MESSAGES ADD DIGEST VARCHAR(64) DEFAULT '' NOT NULL;
ALTER TABLE MESSAGES ADD SET_ASIDE_UNREADABLE SMALLINT DEFAULT 0 NOT NULL;

COMMIT WORK;

ALTER TABLE MESSAGES DROP CONSTRAINT UNQ_MESSAGES_TASK_IN_OUT_GUID;
ALTER TABLE MESSAGES ADD CONSTRAINT UNQ_MESSAGES_GUID_DIGEST UNIQUE (TASK_ID, IN_OUT, GUID, DIGEST);
ALTER TABLE MESSAGES ADD CONSTRAINT CHK_MESSAGES_UNREADABLE CHECK (SET_ASIDE_UNREADABLE IN (0, 1));

COMMIT WORK;
