// The library server's schema; see PostgresCloudSchema.h.
#include "platform/cloud/PostgresCloudSchema.h"

#include "platform/cloud/PostgresConnection.h"

#include <QtCore/QRegularExpression>

#include <libpq-fe.h>

namespace fq::postgrescloud {

namespace {

// Version 1. Identities: a user's record name is "_" and their role's name, so fq.me() is who is
// connected; every function that looks past row-level security runs as the schema's owner and
// asks fq.me() who called. Permissions: 2 read-only, 3 read-write; acceptance 1 pending,
// 2 accepted, 3 removed; roles 1 owner, 3 invited, 4 anyone with the link.
const char *const schemaVersion1 = R"SQL(
CREATE SCHEMA fq;
REVOKE ALL ON SCHEMA fq FROM PUBLIC;
GRANT USAGE ON SCHEMA fq TO fenquill_users;
CREATE TABLE fq.meta (key text PRIMARY KEY, value text NOT NULL);
INSERT INTO fq.meta VALUES ('schemaVersion', '1'), ('quotaBytes', '53687091200');
CREATE SEQUENCE fq.changes;

CREATE FUNCTION fq.me() RETURNS text LANGUAGE sql STABLE AS $$ SELECT '_' || session_user::text $$;

CREATE TABLE fq.users (
  record_name text PRIMARY KEY, email text, phone text, name_prefix text, given_name text,
  middle_name text, family_name text, name_suffix text, nickname text);
CREATE INDEX ON fq.users (email);
CREATE INDEX ON fq.users (phone);

CREATE TABLE fq.zones (
  owner text NOT NULL REFERENCES fq.users ON DELETE CASCADE, name text NOT NULL CHECK (name <> ''),
  change_seq bigint NOT NULL DEFAULT 0, txid xid8, PRIMARY KEY (owner, name));
CREATE TABLE fq.shares (
  owner text NOT NULL, zone text NOT NULL, token text NOT NULL UNIQUE, public_permission int NOT NULL,
  PRIMARY KEY (owner, zone), FOREIGN KEY (owner, zone) REFERENCES fq.zones ON DELETE CASCADE);
CREATE TABLE fq.participants (
  owner text NOT NULL, zone text NOT NULL, position int NOT NULL, user_name text NOT NULL,
  role int NOT NULL, permission int NOT NULL, acceptance int NOT NULL, change_seq bigint NOT NULL DEFAULT 0,
  txid xid8, PRIMARY KEY (owner, zone, user_name),
  FOREIGN KEY (owner, zone) REFERENCES fq.shares ON DELETE CASCADE);
CREATE INDEX ON fq.participants (user_name);
CREATE TABLE fq.records (
  owner text NOT NULL, zone text NOT NULL, name text NOT NULL CHECK (name <> ''), type text NOT NULL CHECK (type <> ''),
  change_tag text NOT NULL DEFAULT '', modified_by text NOT NULL DEFAULT '', change_seq bigint NOT NULL DEFAULT 0,
  txid xid8, fields bytea NOT NULL CHECK (octet_length(fields) <= 1048576),
  PRIMARY KEY (owner, zone, name), FOREIGN KEY (owner, zone) REFERENCES fq.zones ON DELETE CASCADE);
CREATE INDEX ON fq.records (txid);
CREATE TABLE fq.tombstones (
  owner text NOT NULL, zone text NOT NULL, name text NOT NULL, type text NOT NULL, change_seq bigint NOT NULL,
  txid xid8 NOT NULL, PRIMARY KEY (owner, zone, name), FOREIGN KEY (owner, zone) REFERENCES fq.zones ON DELETE CASCADE);
CREATE INDEX ON fq.tombstones (txid);
CREATE TABLE fq.zone_deletions (
  user_name text NOT NULL, owner text NOT NULL, zone text NOT NULL, reason text NOT NULL,
  change_seq bigint NOT NULL, txid xid8 NOT NULL);
CREATE INDEX ON fq.zone_deletions (user_name, txid);
CREATE TABLE fq.assets (
  hash text PRIMARY KEY CHECK (hash ~ '^[0-9a-f]{64}$'), owner text NOT NULL, size bigint NOT NULL, data bytea NOT NULL);
CREATE INDEX ON fq.assets (owner);
CREATE TABLE fq.asset_grants (
  hash text NOT NULL REFERENCES fq.assets ON DELETE CASCADE, user_name text NOT NULL, PRIMARY KEY (hash, user_name));
CREATE TABLE fq.asset_refs (
  owner text NOT NULL, zone text NOT NULL, name text NOT NULL, hash text NOT NULL REFERENCES fq.assets,
  PRIMARY KEY (owner, zone, name, hash), FOREIGN KEY (owner, zone, name) REFERENCES fq.records ON DELETE CASCADE);
CREATE INDEX ON fq.asset_refs (hash);

-- What the caller may do in a zone: 3 own, 2 write, 1 read, 0 nothing.
CREATE FUNCTION fq.access(p_owner text, p_zone text) RETURNS int LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
  SELECT CASE WHEN p_owner = fq.me() THEN 3 ELSE coalesce((
    SELECT CASE p.permission WHEN 3 THEN 2 WHEN 2 THEN 1 ELSE 0 END FROM fq.participants p
    WHERE p.owner = p_owner AND p.zone = p_zone AND p.user_name = fq.me() AND p.acceptance = 2 AND p.role <> 1), 0) END
$$;
-- Whether the caller is invited to (or has accepted) the zone's share.
CREATE FUNCTION fq.is_participant(p_owner text, p_zone text) RETURNS boolean LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
  SELECT EXISTS (SELECT 1 FROM fq.participants p WHERE p.owner = p_owner AND p.zone = p_zone
    AND p.user_name = fq.me() AND p.acceptance IN (1, 2))
$$;
CREATE FUNCTION fq.is_user() RETURNS boolean LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$ SELECT EXISTS (SELECT 1 FROM fq.users WHERE record_name = fq.me()) $$;
-- Whether the caller may name the asset in a record: they sent its bytes, or can read a record
-- that names it.
CREATE FUNCTION fq.may_use_asset(p_hash text) RETURNS boolean LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
  SELECT EXISTS (SELECT 1 FROM fq.asset_grants g WHERE g.hash = p_hash AND g.user_name = fq.me())
      OR EXISTS (SELECT 1 FROM fq.asset_refs r WHERE r.hash = p_hash AND fq.access(r.owner, r.zone) > 0)
$$;

ALTER TABLE fq.users ENABLE ROW LEVEL SECURITY;
CREATE POLICY users_read ON fq.users FOR SELECT USING (true);
CREATE POLICY users_own ON fq.users FOR UPDATE USING (record_name = fq.me()) WITH CHECK (record_name = fq.me());
GRANT SELECT ON fq.users TO fenquill_users;
GRANT UPDATE (name_prefix, given_name, middle_name, family_name, name_suffix, nickname) ON fq.users TO fenquill_users;

ALTER TABLE fq.zones ENABLE ROW LEVEL SECURITY;
CREATE POLICY zones_read ON fq.zones FOR SELECT USING (fq.access(owner, name) > 0);
CREATE POLICY zones_make ON fq.zones FOR INSERT WITH CHECK (owner = fq.me() AND fq.is_user());
CREATE POLICY zones_delete ON fq.zones FOR DELETE USING (owner = fq.me());
GRANT SELECT, INSERT, DELETE ON fq.zones TO fenquill_users;

ALTER TABLE fq.records ENABLE ROW LEVEL SECURITY;
CREATE POLICY records_read ON fq.records FOR SELECT USING (fq.access(owner, zone) > 0);
CREATE POLICY records_insert ON fq.records FOR INSERT
  WITH CHECK (fq.access(owner, zone) >= 2 AND (name <> 'cloudkit.zoneshare' OR owner = fq.me()));
CREATE POLICY records_update ON fq.records FOR UPDATE
  USING (fq.access(owner, zone) >= 2 AND (name <> 'cloudkit.zoneshare' OR owner = fq.me()))
  WITH CHECK (fq.access(owner, zone) >= 2 AND (name <> 'cloudkit.zoneshare' OR owner = fq.me()));
CREATE POLICY records_delete ON fq.records FOR DELETE
  USING (fq.access(owner, zone) >= 2 AND (name <> 'cloudkit.zoneshare' OR owner = fq.me()));
GRANT SELECT, INSERT, UPDATE, DELETE ON fq.records TO fenquill_users;

ALTER TABLE fq.tombstones ENABLE ROW LEVEL SECURITY;
CREATE POLICY tombstones_read ON fq.tombstones FOR SELECT USING (fq.access(owner, zone) > 0);
GRANT SELECT ON fq.tombstones TO fenquill_users;

ALTER TABLE fq.zone_deletions ENABLE ROW LEVEL SECURITY;
CREATE POLICY zone_deletions_read ON fq.zone_deletions FOR SELECT USING (user_name = fq.me());
GRANT SELECT ON fq.zone_deletions TO fenquill_users;

ALTER TABLE fq.shares ENABLE ROW LEVEL SECURITY;
CREATE POLICY shares_read ON fq.shares FOR SELECT USING (owner = fq.me() OR fq.is_participant(owner, zone));
CREATE POLICY shares_insert ON fq.shares FOR INSERT WITH CHECK (owner = fq.me());
CREATE POLICY shares_update ON fq.shares FOR UPDATE USING (owner = fq.me()) WITH CHECK (owner = fq.me());
CREATE POLICY shares_delete ON fq.shares FOR DELETE USING (owner = fq.me());
GRANT SELECT, INSERT, UPDATE, DELETE ON fq.shares TO fenquill_users;

ALTER TABLE fq.participants ENABLE ROW LEVEL SECURITY;
CREATE POLICY participants_read ON fq.participants FOR SELECT USING (owner = fq.me() OR fq.is_participant(owner, zone));
CREATE POLICY participants_insert ON fq.participants FOR INSERT WITH CHECK (owner = fq.me());
CREATE POLICY participants_update ON fq.participants FOR UPDATE USING (owner = fq.me()) WITH CHECK (owner = fq.me());
CREATE POLICY participants_delete ON fq.participants FOR DELETE USING (owner = fq.me());
GRANT SELECT, INSERT, UPDATE, DELETE ON fq.participants TO fenquill_users;

ALTER TABLE fq.assets ENABLE ROW LEVEL SECURITY;
CREATE POLICY assets_read ON fq.assets FOR SELECT USING (fq.may_use_asset(hash));
GRANT SELECT ON fq.assets TO fenquill_users;
ALTER TABLE fq.asset_grants ENABLE ROW LEVEL SECURITY;
CREATE POLICY asset_grants_read ON fq.asset_grants FOR SELECT USING (user_name = fq.me());
GRANT SELECT ON fq.asset_grants TO fenquill_users;
ALTER TABLE fq.asset_refs ENABLE ROW LEVEL SECURITY;
CREATE POLICY asset_refs_read ON fq.asset_refs FOR SELECT USING (fq.access(owner, zone) > 0);
CREATE POLICY asset_refs_insert ON fq.asset_refs FOR INSERT
  WITH CHECK (fq.access(owner, zone) >= 2 AND fq.may_use_asset(hash));
CREATE POLICY asset_refs_delete ON fq.asset_refs FOR DELETE USING (fq.access(owner, zone) >= 2);
GRANT SELECT, INSERT, DELETE ON fq.asset_refs TO fenquill_users;
GRANT SELECT ON fq.meta TO fenquill_users;

-- The server, not the client, stamps every change.
CREATE FUNCTION fq.stamp_record() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  NEW.change_seq := nextval('fq.changes');
  NEW.change_tag := to_hex(NEW.change_seq);
  NEW.modified_by := fq.me();
  NEW.txid := pg_current_xact_id();
  DELETE FROM fq.tombstones t WHERE t.owner = NEW.owner AND t.zone = NEW.zone AND t.name = NEW.name;
  RETURN NEW;
END $$;
CREATE TRIGGER stamp BEFORE INSERT OR UPDATE ON fq.records FOR EACH ROW EXECUTE FUNCTION fq.stamp_record();

CREATE FUNCTION fq.bury_record() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  -- A zone's own deletion is reported as that, not as each of its records.
  IF EXISTS (SELECT 1 FROM fq.zones z WHERE z.owner = OLD.owner AND z.name = OLD.zone) THEN
    INSERT INTO fq.tombstones VALUES (OLD.owner, OLD.zone, OLD.name, OLD.type, nextval('fq.changes'), pg_current_xact_id())
    ON CONFLICT (owner, zone, name) DO UPDATE SET type = EXCLUDED.type, change_seq = EXCLUDED.change_seq, txid = EXCLUDED.txid;
  END IF;
  RETURN OLD;
END $$;
CREATE TRIGGER bury AFTER DELETE ON fq.records FOR EACH ROW EXECUTE FUNCTION fq.bury_record();

CREATE FUNCTION fq.stamp_zone() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  NEW.change_seq := nextval('fq.changes');
  NEW.txid := pg_current_xact_id();
  RETURN NEW;
END $$;
CREATE TRIGGER stamp BEFORE INSERT ON fq.zones FOR EACH ROW EXECUTE FUNCTION fq.stamp_zone();

CREATE FUNCTION fq.record_zone_deletion() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  INSERT INTO fq.zone_deletions
    SELECT u, OLD.owner, OLD.name, 'deleted', nextval('fq.changes'), pg_current_xact_id()
    FROM (SELECT OLD.owner AS u UNION SELECT p.user_name FROM fq.participants p
          WHERE p.owner = OLD.owner AND p.zone = OLD.name AND p.acceptance = 2) people;
  RETURN OLD;
END $$;
CREATE TRIGGER record_deletion BEFORE DELETE ON fq.zones FOR EACH ROW EXECUTE FUNCTION fq.record_zone_deletion();

-- Acceptance and roles are the server's: the owner chooses people and rights, each person
-- accepts for themselves (through fq.accept_share).
CREATE FUNCTION fq.guard_participant() RETURNS trigger LANGUAGE plpgsql
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF current_user = session_user THEN
    IF TG_OP = 'INSERT' THEN
      NEW.acceptance := CASE WHEN NEW.user_name = NEW.owner THEN 2 ELSE 1 END;
      NEW.role := CASE WHEN NEW.user_name = NEW.owner THEN 1 ELSE 3 END;
    ELSE
      NEW.acceptance := OLD.acceptance;
      NEW.role := OLD.role;
      NEW.user_name := OLD.user_name;
    END IF;
  END IF;
  NEW.change_seq := nextval('fq.changes');
  NEW.txid := pg_current_xact_id();
  RETURN NEW;
END $$;
CREATE TRIGGER guard BEFORE INSERT OR UPDATE ON fq.participants FOR EACH ROW EXECUTE FUNCTION fq.guard_participant();
GRANT USAGE ON SEQUENCE fq.changes TO fenquill_users;

-- Someone who loses a zone they had accepted learns it as the zone's deletion.
CREATE FUNCTION fq.record_lost_access() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF OLD.acceptance = 2 AND OLD.user_name <> OLD.owner
     AND EXISTS (SELECT 1 FROM fq.zones z WHERE z.owner = OLD.owner AND z.name = OLD.zone) THEN
    INSERT INTO fq.zone_deletions VALUES (OLD.user_name, OLD.owner, OLD.zone, 'deleted', nextval('fq.changes'), pg_current_xact_id());
  END IF;
  RETURN OLD;
END $$;
CREATE TRIGGER lost_access AFTER DELETE ON fq.participants FOR EACH ROW EXECUTE FUNCTION fq.record_lost_access();

-- A share found by its link's token, for someone who holds the link.
CREATE FUNCTION fq.share_by_token(p_token text) RETURNS TABLE (owner text, zone text, public_permission int)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT s.owner, s.zone, s.public_permission FROM fq.shares s WHERE s.token = p_token
$$;
CREATE FUNCTION fq.share_participants_by_token(p_token text)
RETURNS TABLE (user_name text, role int, permission int, acceptance int)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT p.user_name, p.role, p.permission, p.acceptance FROM fq.participants p
  JOIN fq.shares s ON s.owner = p.owner AND s.zone = p.zone WHERE s.token = p_token ORDER BY p.position
$$;

-- 0 accepted (or nothing to do), 10 not admitted, 11 no such share.
CREATE FUNCTION fq.accept_share(p_token text) RETURNS int LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  s fq.shares;
  p fq.participants;
  me text := fq.me();
BEGIN
  SELECT * INTO s FROM fq.shares WHERE token = p_token FOR UPDATE;
  IF NOT FOUND OR NOT fq.is_user() THEN RETURN 11; END IF;
  IF s.owner = me THEN RETURN 0; END IF;
  SELECT * INTO p FROM fq.participants WHERE owner = s.owner AND zone = s.zone AND user_name = me;
  IF NOT FOUND THEN
    IF s.public_permission NOT IN (2, 3) THEN RETURN 10; END IF;
    INSERT INTO fq.participants (owner, zone, position, user_name, role, permission, acceptance)
      SELECT s.owner, s.zone, coalesce(max(x.position), 0) + 1, me, 4, s.public_permission, 1
      FROM fq.participants x WHERE x.owner = s.owner AND x.zone = s.zone
      RETURNING * INTO p;
  END IF;
  IF p.acceptance = 3 THEN RETURN 10; END IF;
  IF p.acceptance = 2 THEN RETURN 0; END IF;
  UPDATE fq.participants SET acceptance = 2 WHERE owner = s.owner AND zone = s.zone AND user_name = me;
  -- The share changed: whoever holds it must read it again before editing it.
  UPDATE fq.records SET type = type WHERE owner = s.owner AND zone = s.zone AND name = 'cloudkit.zoneshare';
  RETURN 0;
END $$;

-- Stores an asset's bytes once, checking them against their hash and the sender's quota.
CREATE FUNCTION fq.put_asset(p_hash text, p_data bytea) RETURNS void LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  me text := fq.me();
  used bigint;
BEGIN
  IF NOT fq.is_user() THEN RAISE EXCEPTION 'not a library user' USING ERRCODE = '42501'; END IF;
  IF encode(sha256(p_data), 'hex') <> p_hash THEN
    RAISE EXCEPTION 'the bytes do not match their hash' USING ERRCODE = 'FQ012';
  END IF;
  IF NOT EXISTS (SELECT 1 FROM fq.assets WHERE hash = p_hash) THEN
    SELECT coalesce(sum(size), 0) INTO used FROM fq.assets WHERE owner = me;
    IF used + octet_length(p_data) > (SELECT value::bigint FROM fq.meta WHERE key = 'quotaBytes') THEN
      RAISE EXCEPTION 'over quota' USING ERRCODE = 'FQ025';
    END IF;
    INSERT INTO fq.assets VALUES (p_hash, me, octet_length(p_data), p_data) ON CONFLICT DO NOTHING;
  END IF;
  INSERT INTO fq.asset_grants VALUES (p_hash, me) ON CONFLICT DO NOTHING;
END $$;

-- Removes the assets among these that no record names any more; answers the removed ones.
CREATE FUNCTION fq.release_assets(p_hashes text[]) RETURNS SETOF text LANGUAGE sql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
  DELETE FROM fq.assets a WHERE a.hash = ANY (p_hashes)
    AND NOT EXISTS (SELECT 1 FROM fq.asset_refs r WHERE r.hash = a.hash) RETURNING a.hash
$$;

-- Commits that change a zone tell listeners which database has changes: the channel is the
-- user's ("fq_changes_" and the role), the payload "private" or "shared".
CREATE FUNCTION fq.notify_change() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  o text;
  z text;
BEGIN
  IF TG_OP = 'DELETE' THEN o := OLD.owner; z := OLD.zone; ELSE o := NEW.owner; z := NEW.zone; END IF;
  PERFORM pg_notify('fq_changes_' || substr(o, 2), 'private');
  PERFORM pg_notify('fq_changes_' || substr(p.user_name, 2), 'shared') FROM fq.participants p
    WHERE p.owner = o AND p.zone = z AND p.acceptance = 2 AND p.user_name <> o;
  RETURN NULL;
END $$;
CREATE TRIGGER notify AFTER INSERT OR UPDATE OR DELETE ON fq.records FOR EACH ROW EXECUTE FUNCTION fq.notify_change();
CREATE TRIGGER notify AFTER INSERT OR UPDATE OR DELETE ON fq.participants FOR EACH ROW EXECUTE FUNCTION fq.notify_change();
CREATE FUNCTION fq.notify_zone() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  PERFORM pg_notify('fq_changes_' || substr(d.user_name, 2), CASE WHEN d.user_name = d.owner THEN 'private' ELSE 'shared' END)
    FROM fq.zone_deletions d WHERE d.txid = pg_current_xact_id();
  IF TG_OP = 'INSERT' THEN
    PERFORM pg_notify('fq_changes_' || substr(NEW.owner, 2), 'private');
  END IF;
  RETURN NULL;
END $$;
CREATE TRIGGER notify AFTER INSERT OR DELETE ON fq.zones FOR EACH ROW EXECUTE FUNCTION fq.notify_zone();
)SQL";

// Version 2: the public database, and the change feed's order as an index. Its one zone belongs to "_", no user's record name; everyone
// reads it (the gallery gateway's role fenquill_gallery too) and a record there is changed or
// deleted only by its creator, who is its modifier since nobody else may write it. Its references
// are indexed for queries and for DeleteSelf, which the server carries out.
const char *const schemaVersion2 = R"SQL(
UPDATE fq.meta SET value = '2' WHERE key = 'schemaVersion';
INSERT INTO fq.users (record_name) VALUES ('_');
INSERT INTO fq.zones (owner, name) VALUES ('_', '_defaultZone');

CREATE POLICY records_public_read ON fq.records FOR SELECT USING (owner = '_' AND zone = '_defaultZone');
CREATE POLICY records_public_insert ON fq.records FOR INSERT
  WITH CHECK (owner = '_' AND zone = '_defaultZone' AND modified_by = fq.me() AND fq.is_user());
CREATE POLICY records_public_update ON fq.records FOR UPDATE
  USING (owner = '_' AND zone = '_defaultZone' AND modified_by = fq.me())
  WITH CHECK (owner = '_' AND zone = '_defaultZone' AND modified_by = fq.me());
CREATE POLICY records_public_delete ON fq.records FOR DELETE
  USING (owner = '_' AND zone = '_defaultZone' AND modified_by = fq.me());

CREATE FUNCTION fq.is_my_public_record(p_name text) RETURNS boolean LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
  SELECT EXISTS (SELECT 1 FROM fq.records r WHERE r.owner = '_' AND r.zone = '_defaultZone' AND r.name = p_name
    AND r.modified_by = fq.me())
$$;

CREATE TABLE fq.public_references (
  owner text NOT NULL DEFAULT '_' CHECK (owner = '_'), zone text NOT NULL DEFAULT '_defaultZone' CHECK (zone = '_defaultZone'),
  name text NOT NULL, key text NOT NULL, target text NOT NULL, delete_self boolean NOT NULL,
  PRIMARY KEY (name, key), FOREIGN KEY (owner, zone, name) REFERENCES fq.records ON DELETE CASCADE);
CREATE INDEX ON fq.public_references (target);
ALTER TABLE fq.public_references ENABLE ROW LEVEL SECURITY;
CREATE POLICY public_references_read ON fq.public_references FOR SELECT USING (true);
CREATE POLICY public_references_insert ON fq.public_references FOR INSERT WITH CHECK (fq.is_my_public_record(name));
CREATE POLICY public_references_delete ON fq.public_references FOR DELETE USING (fq.is_my_public_record(name));
GRANT SELECT, INSERT, DELETE ON fq.public_references TO fenquill_users;

CREATE POLICY asset_refs_public_read ON fq.asset_refs FOR SELECT USING (owner = '_' AND zone = '_defaultZone');
CREATE POLICY asset_refs_public_insert ON fq.asset_refs FOR INSERT
  WITH CHECK (owner = '_' AND zone = '_defaultZone' AND fq.is_my_public_record(name) AND fq.may_use_asset(hash));
CREATE POLICY asset_refs_public_delete ON fq.asset_refs FOR DELETE
  USING (owner = '_' AND zone = '_defaultZone' AND fq.is_my_public_record(name));

CREATE OR REPLACE FUNCTION fq.may_use_asset(p_hash text) RETURNS boolean LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
  SELECT EXISTS (SELECT 1 FROM fq.asset_grants g WHERE g.hash = p_hash AND g.user_name = fq.me())
      OR EXISTS (SELECT 1 FROM fq.asset_refs r WHERE r.hash = p_hash AND (r.owner = '_' OR fq.access(r.owner, r.zone) > 0))
$$;

-- A public record goes with the record its DeleteSelf reference points at, whoever made either.
CREATE FUNCTION fq.delete_referrers() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  DELETE FROM fq.records r USING fq.public_references p
    WHERE p.target = OLD.name AND p.delete_self AND r.owner = '_' AND r.zone = '_defaultZone' AND r.name = p.name;
  RETURN OLD;
END $$;
CREATE TRIGGER delete_referrers AFTER DELETE ON fq.records FOR EACH ROW
  WHEN (OLD.owner = '_' AND OLD.zone = '_defaultZone') EXECUTE FUNCTION fq.delete_referrers();

-- A page of a zone's feed reads the zone's changes in order, not the whole zone.
CREATE INDEX ON fq.records (owner, zone, change_seq);
CREATE INDEX ON fq.tombstones (owner, zone, change_seq);

GRANT USAGE ON SCHEMA fq TO fenquill_gallery;
GRANT SELECT ON fq.records, fq.asset_refs, fq.assets, fq.public_references TO fenquill_gallery;
)SQL";

// Version 3: each record keeps who first saved it, and a zone the user removed themselves is
// reported as purged (the deleting transaction says so through "fq.zone_deletion_reason").
const char *const schemaVersion3 = R"SQL(
ALTER TABLE fq.records ADD COLUMN created_by text NOT NULL DEFAULT '';
CREATE OR REPLACE FUNCTION fq.stamp_record() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  NEW.change_seq := nextval('fq.changes');
  NEW.change_tag := to_hex(NEW.change_seq);
  NEW.modified_by := fq.me();
  IF TG_OP = 'INSERT' THEN
    NEW.created_by := fq.me();
  ELSE
    NEW.created_by := OLD.created_by;
  END IF;
  NEW.txid := pg_current_xact_id();
  DELETE FROM fq.tombstones t WHERE t.owner = NEW.owner AND t.zone = NEW.zone AND t.name = NEW.name;
  RETURN NEW;
END $$;
CREATE OR REPLACE FUNCTION fq.record_zone_deletion() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  why text := CASE WHEN current_setting('fq.zone_deletion_reason', true) = 'purged' THEN 'purged' ELSE 'deleted' END;
BEGIN
  INSERT INTO fq.zone_deletions
    SELECT u, OLD.owner, OLD.name, why, nextval('fq.changes'), pg_current_xact_id()
    FROM (SELECT OLD.owner AS u UNION SELECT p.user_name FROM fq.participants p
          WHERE p.owner = OLD.owner AND p.zone = OLD.name AND p.acceptance = 2) people;
  RETURN OLD;
END $$;
UPDATE fq.meta SET value = '3' WHERE key = 'schemaVersion';
)SQL";

// Version 4: a participant leaves a share themselves; the owner, the zone and everyone else stay.
// 0 left, 11 not on the share (or its owner).
const char *const schemaVersion4 = R"SQL(
CREATE FUNCTION fq.leave_share(p_owner text, p_zone text) RETURNS int LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  me text := fq.me();
BEGIN
  IF NOT fq.is_user() OR p_owner = me THEN RETURN 11; END IF;
  PERFORM 1 FROM fq.shares WHERE owner = p_owner AND zone = p_zone FOR UPDATE;
  DELETE FROM fq.participants WHERE owner = p_owner AND zone = p_zone AND user_name = me AND role <> 1;
  IF NOT FOUND THEN RETURN 11; END IF;
  -- The share changed: whoever holds it must read it again before editing it.
  UPDATE fq.records SET type = type WHERE owner = p_owner AND zone = p_zone AND name = 'cloudkit.zoneshare';
  RETURN 0;
END $$;
UPDATE fq.meta SET value = '4' WHERE key = 'schemaVersion';
)SQL";

// Version 5: whoever holds a share's link reads the share's record (the title the owner gave it)
// before joining, as they read its owner and people; someone taken off a share hears of it at
// once, as the people still on it do.
const char *const schemaVersion5 = R"SQL(
CREATE OR REPLACE FUNCTION fq.record_lost_access() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF OLD.acceptance = 2 AND OLD.user_name <> OLD.owner
     AND EXISTS (SELECT 1 FROM fq.zones z WHERE z.owner = OLD.owner AND z.name = OLD.zone) THEN
    INSERT INTO fq.zone_deletions VALUES (OLD.user_name, OLD.owner, OLD.zone, 'deleted', nextval('fq.changes'), pg_current_xact_id());
    PERFORM pg_notify('fq_changes_' || substr(OLD.user_name, 2), 'shared');
  END IF;
  RETURN OLD;
END $$;
CREATE FUNCTION fq.share_record_by_token(p_token text)
RETURNS TABLE (type text, change_tag text, fields bytea, created_by text, modified_by text)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT r.type, r.change_tag, r.fields, r.created_by, r.modified_by FROM fq.records r
  JOIN fq.shares s ON s.owner = r.owner AND s.zone = r.zone WHERE s.token = p_token AND r.name = 'cloudkit.zoneshare'
$$;
REVOKE ALL ON FUNCTION fq.share_record_by_token(text) FROM PUBLIC;
GRANT EXECUTE ON FUNCTION fq.share_record_by_token(text) TO fenquill_users;
UPDATE fq.meta SET value = '5' WHERE key = 'schemaVersion';
)SQL";

// The steps from each version to the next, the first making the schema.
const char *const schemaSteps[] = { schemaVersion1, schemaVersion2, schemaVersion3, schemaVersion4, schemaVersion5 };
static_assert(std::size(schemaSteps) == schemaVersion);

} // namespace

bool isValidRoleName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-z][a-z0-9_]{0,62}$"));
    return pattern.match(name).hasMatch();
}

QString recordName(const QString &roleName)
{
    return u'_' + roleName;
}

namespace {

// Creates the group role (a name of this program's, never outside text) unless the cluster has it.
CloudResult<void> ensureGroupRole(PostgresConnection &connection, const QString &name)
{
    const auto found = connection.exec("SELECT 1 FROM pg_roles WHERE rolname = $1", { name });
    if (!found)
        return makeUnexpected(found.error());
    if (!found->isEmpty())
        return {};
    return connection.script(QStringLiteral("CREATE ROLE %1 NOLOGIN").arg(name).toUtf8().constData());
}

} // namespace

CloudResult<void> initialize(PostgresConnection &connection)
{
    if (auto begun = connection.script("BEGIN"); !begun)
        return begun;
    auto finish = [&](CloudResult<void> result) {
        (void)connection.script(result ? "COMMIT" : "ROLLBACK");
        return result;
    };
    // Roles belong to the whole cluster: the groups may exist from another library database.
    for (const QString &group : { usersRole, galleryRole }) {
        if (auto made = ensureGroupRole(connection, group); !made)
            return finish(made);
    }
    const auto present = connection.exec("SELECT 1 FROM pg_namespace WHERE nspname = 'fq'");
    if (!present)
        return finish(makeUnexpected(present.error()));
    int found = 0;
    if (!present->isEmpty()) {
        const auto version = connection.exec("SELECT value FROM fq.meta WHERE key = 'schemaVersion'");
        if (!version)
            return finish(makeUnexpected(version.error()));
        found = version->isEmpty() ? 0 : version->text(0, 0).toInt();
        if (found > schemaVersion)
            return finish(cloudFailure(CloudErrorCode::InvalidArguments,
                QStringLiteral("the library server's schema is newer (%1) than this program's (%2)").arg(found).arg(schemaVersion)));
    }
    for (int step = found; step < schemaVersion; ++step) {
        if (auto done = connection.script(schemaSteps[step]); !done)
            return finish(done);
    }
    return finish({});
}

CloudResult<void> addUser(PostgresConnection &connection, const QString &roleName, const QByteArray &password,
    const QString &email, const QString &phone)
{
    if (!isValidRoleName(roleName))
        return cloudFailure(CloudErrorCode::InvalidArguments, QStringLiteral("not a user name: ") + roleName);
    const auto exists = connection.exec("SELECT 1 FROM pg_roles WHERE rolname = $1", { roleName });
    if (!exists)
        return makeUnexpected(exists.error());
    // The name is checked above and quoted by the server's format(); the password travels as the
    // verifier libpq computes, never as the text itself.
    QString passwordClause;
    if (!password.isEmpty()) {
        char *verifier = PQencryptPasswordConn(connection.handle(), password.constData(), roleName.toUtf8().constData(), nullptr);
        if (!verifier)
            return cloudFailure(CloudErrorCode::InternalError, QStringLiteral("cannot encrypt the password"));
        const QString encrypted = QString::fromUtf8(verifier);
        PQfreemem(verifier);
        const auto clause = connection.exec("SELECT format(' PASSWORD %L', $1::text)", { encrypted });
        if (!clause)
            return makeUnexpected(clause.error());
        passwordClause = clause->text(0, 0);
    }
    const char *template_ = exists->isEmpty() ? "SELECT format('CREATE ROLE %I LOGIN IN ROLE fenquill_users', $1::text)"
                                              : "SELECT format('ALTER ROLE %I LOGIN', $1::text)";
    const auto statement = connection.exec(template_, { roleName });
    if (!statement)
        return makeUnexpected(statement.error());
    const QByteArray sql = (statement->text(0, 0) + passwordClause).toUtf8();
    if (auto done = connection.script(sql.constData()); !done)
        return done;
    if (!exists->isEmpty()) {
        const auto grant = connection.exec("SELECT format('GRANT fenquill_users TO %I', $1::text)", { roleName });
        if (!grant)
            return makeUnexpected(grant.error());
        if (auto done = connection.script(grant->text(0, 0).toUtf8().constData()); !done)
            return done;
    }
    const auto user = connection.exec(
        "INSERT INTO fq.users (record_name, email, phone) VALUES ($1, nullif($2, ''), nullif($3, ''))"
        " ON CONFLICT (record_name) DO UPDATE SET email = EXCLUDED.email, phone = EXCLUDED.phone",
        { recordName(roleName), email, phone });
    if (!user)
        return makeUnexpected(user.error());
    return {};
}

CloudResult<void> deleteUser(PostgresConnection &connection, const QString &roleName)
{
    if (!isValidRoleName(roleName))
        return cloudFailure(CloudErrorCode::InvalidArguments, QStringLiteral("not a user name: ") + roleName);
    const QString record = recordName(roleName);
    // Their zones go with their records, shares and participants; their places on others'
    // shares go too.
    for (const char *sql : { "DELETE FROM fq.participants WHERE user_name = $1", "DELETE FROM fq.zones WHERE owner = $1",
             "DELETE FROM fq.users WHERE record_name = $1" }) {
        if (auto done = connection.exec(sql, { record }); !done)
            return makeUnexpected(done.error());
    }
    const auto statement = connection.exec("SELECT format('DROP ROLE IF EXISTS %I', $1::text)", { roleName });
    if (!statement)
        return makeUnexpected(statement.error());
    if (auto done = connection.script(statement->text(0, 0).toUtf8().constData()); !done)
        return done;
    return {};
}

CloudResult<Status> status(PostgresConnection &connection)
{
    const auto present = connection.exec("SELECT 1 FROM pg_namespace WHERE nspname = 'fq'");
    if (!present)
        return makeUnexpected(present.error());
    if (present->isEmpty())
        return Status {};
    const auto counts = connection.exec(
        "SELECT (SELECT value FROM fq.meta WHERE key = 'schemaVersion'), (SELECT count(*) FROM fq.users WHERE record_name <> '_'),"
        " (SELECT count(*) FROM fq.zones WHERE owner <> '_'), (SELECT count(*) FROM fq.records)");
    if (!counts)
        return makeUnexpected(counts.error());
    return Status { counts->text(0, 0).toInt(), counts->integer(0, 1), counts->integer(0, 2), counts->integer(0, 3) };
}

} // namespace fq::postgrescloud
