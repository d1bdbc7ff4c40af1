CREATE TABLE kestrad_users (
    name      text PRIMARY KEY,
    groupname text NOT NULL,
    home      text NOT NULL,
    hash      text NOT NULL
);
