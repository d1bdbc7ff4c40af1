-- The virtual users of the "mysql" method, for MySQL and MariaDB:
--   mariadb kestrad < kestrad-users.sql      (or: mysql kestrad < kestrad-users.sql)
-- The columns hold bytes, not text in a character set: names compare byte for byte, letter
-- case and trailing blanks included, as in the text user file, and any byte that a line of
-- that file holds is stored as it is. A line of the file has at most 2047 characters, so no
-- field is longer; a name of that length still fits the primary key's index (3072 bytes
-- with the DYNAMIC row format).
CREATE TABLE kestrad_users (
    name      VARBINARY(2047) NOT NULL PRIMARY KEY,
    groupname VARBINARY(2047) NOT NULL,
    home      VARBINARY(2047) NOT NULL,
    hash      VARBINARY(2047) NOT NULL
) ENGINE = InnoDB ROW_FORMAT = DYNAMIC;
