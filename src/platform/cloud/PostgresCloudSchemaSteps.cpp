// The library server schema's versions, each the SQL that brings the one before it up to date;
// see PostgresCloudSchemaSteps.h.
#include "platform/cloud/PostgresCloudSchemaSteps.h"

#include "platform/cloud/PostgresCloudSchema.h"

#include <iterator>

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

// Version 5: every library user is a possible attacker of every other. Users hold no table-level
// right beyond SELECT (no UPDATE, DELETE or INSERT on a whole table, so no LOCK TABLE but the
// share lock their reads take): they insert and update named columns only, and delete through
// functions that keep the rules the policies kept. Contact details are each user's own, found one
// exact address at a time. A public record's name stays its first creator's, after its deletion
// too, and only they may point a reference at it; an asset is named only by a user who sent its
// bytes. Change signals go to a channel only its user knows. Functions run only for the roles
// granted them.
const char *const schemaVersion5 = R"SQL(
DO $$
DECLARE taken text;
BEGIN
  SELECT string_agg(DISTINCT coalesce(a.email, a.phone), ', ') INTO taken FROM fq.users a JOIN fq.users b
    ON a.record_name < b.record_name AND (a.email = b.email OR a.phone = b.phone);
  IF taken IS NOT NULL THEN
    RAISE EXCEPTION 'these contact details belong to more than one user, give each one to one user (adduser NAME --email/--phone): %', taken
      USING ERRCODE = '22023';
  END IF;
END $$;
DROP INDEX fq.users_email_idx;
DROP INDEX fq.users_phone_idx;
CREATE UNIQUE INDEX users_email ON fq.users (email);
CREATE UNIQUE INDEX users_phone ON fq.users (phone);
ALTER TABLE fq.users ADD COLUMN channel text NOT NULL DEFAULT ('fq_changes_' || replace(gen_random_uuid()::text, '-', ''));

REVOKE ALL ON ALL TABLES IN SCHEMA fq FROM fenquill_users, fenquill_gallery;
REVOKE ALL ON ALL FUNCTIONS IN SCHEMA fq FROM PUBLIC;
GRANT SELECT ON fq.meta, fq.zones, fq.records, fq.tombstones, fq.zone_deletions, fq.shares, fq.participants,
  fq.assets, fq.asset_grants, fq.asset_refs, fq.public_references TO fenquill_users;
GRANT SELECT (record_name, name_prefix, given_name, middle_name, family_name, name_suffix, nickname) ON fq.users TO fenquill_users;
GRANT UPDATE (name_prefix, given_name, middle_name, family_name, name_suffix, nickname) ON fq.users TO fenquill_users;
GRANT INSERT (owner, name) ON fq.zones TO fenquill_users;
GRANT INSERT (owner, zone, name, type, fields), UPDATE (type, fields) ON fq.records TO fenquill_users;
GRANT INSERT (owner, zone, token, public_permission), UPDATE (public_permission) ON fq.shares TO fenquill_users;
GRANT INSERT (owner, zone, position, user_name, permission), UPDATE (position, permission) ON fq.participants TO fenquill_users;
GRANT INSERT (owner, zone, name, hash) ON fq.asset_refs TO fenquill_users;
GRANT INSERT (name, key, target, delete_self) ON fq.public_references TO fenquill_users;
GRANT SELECT ON fq.records, fq.asset_refs, fq.assets, fq.public_references TO fenquill_gallery;

-- Acceptance and roles are set by the server's own functions (running as the tables' owner),
-- whatever role a session has taken.
CREATE OR REPLACE FUNCTION fq.guard_participant() RETURNS trigger LANGUAGE plpgsql
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF current_user <> (SELECT pg_get_userbyid(c.relowner) FROM pg_class c WHERE c.oid = TG_RELID) THEN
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

-- The first creator of each public record name, kept after the record is gone.
CREATE TABLE fq.public_names (name text PRIMARY KEY, creator text NOT NULL);
INSERT INTO fq.public_names SELECT name, modified_by FROM fq.records WHERE owner = '_' AND zone = '_defaultZone';
GRANT SELECT ON fq.public_names TO fenquill_users;
CREATE FUNCTION fq.public_name_is_mine(p_name text, p_free_too boolean) RETURNS boolean LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
  SELECT coalesce((SELECT n.creator = fq.me() FROM fq.public_names n WHERE n.name = p_name), p_free_too)
$$;
CREATE FUNCTION fq.claim_public_name() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  INSERT INTO fq.public_names VALUES (NEW.name, NEW.modified_by) ON CONFLICT DO NOTHING;
  RETURN NULL;
END $$;
CREATE TRIGGER claim_name AFTER INSERT ON fq.records FOR EACH ROW
  WHEN (NEW.owner = '_' AND NEW.zone = '_defaultZone') EXECUTE FUNCTION fq.claim_public_name();
ALTER POLICY records_public_insert ON fq.records
  WITH CHECK (owner = '_' AND zone = '_defaultZone' AND modified_by = fq.me() AND fq.is_user() AND fq.public_name_is_mine(name, true));
ALTER POLICY public_references_insert ON fq.public_references
  WITH CHECK (fq.is_my_public_record(name) AND fq.public_name_is_mine(target, false));

-- Naming an asset takes having sent its bytes; reading it, a record one may read that names it.
CREATE OR REPLACE FUNCTION fq.may_use_asset(p_hash text) RETURNS boolean LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
  SELECT EXISTS (SELECT 1 FROM fq.asset_grants g WHERE g.hash = p_hash AND g.user_name = fq.me())
$$;
CREATE FUNCTION fq.may_read_asset(p_hash text) RETURNS boolean LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
  SELECT fq.may_use_asset(p_hash)
      OR EXISTS (SELECT 1 FROM fq.asset_refs r WHERE r.hash = p_hash AND (r.owner = '_' OR fq.access(r.owner, r.zone) > 0))
$$;
ALTER POLICY assets_read ON fq.assets USING (fq.may_read_asset(hash));

-- Contact details: one's own, those of the people on one's shares (found by that address) and
-- those of the owners of the shares one is invited to; and whose an address or number is, one
-- exact one at a time.
CREATE FUNCTION fq.contact(p_user text) RETURNS TABLE (email text, phone text) LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
  SELECT u.email, u.phone FROM fq.users u WHERE u.record_name = p_user
    AND (p_user = fq.me() OR EXISTS (SELECT 1 FROM fq.participants p WHERE p.owner = fq.me() AND p.user_name = p_user)
      OR EXISTS (SELECT 1 FROM fq.participants p WHERE p.owner = p_user AND p.user_name = fq.me() AND p.acceptance IN (1, 2)))
$$;
CREATE FUNCTION fq.find_user(p_email text, p_phone text) RETURNS text LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
  SELECT u.record_name FROM fq.users u
  WHERE fq.is_user() AND ((p_email IS NOT NULL AND u.email = p_email) OR (p_email IS NULL AND p_phone IS NOT NULL AND u.phone = p_phone))
$$;
CREATE FUNCTION fq.my_channel() RETURNS text LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$ SELECT u.channel FROM fq.users u WHERE u.record_name = fq.me() $$;

CREATE OR REPLACE FUNCTION fq.notify_change() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  o text;
  z text;
BEGIN
  IF TG_OP = 'DELETE' THEN o := OLD.owner; z := OLD.zone; ELSE o := NEW.owner; z := NEW.zone; END IF;
  PERFORM pg_notify(u.channel, 'private') FROM fq.users u WHERE u.record_name = o;
  PERFORM pg_notify(u.channel, 'shared') FROM fq.participants p JOIN fq.users u ON u.record_name = p.user_name
    WHERE p.owner = o AND p.zone = z AND p.acceptance = 2 AND p.user_name <> o;
  RETURN NULL;
END $$;
CREATE OR REPLACE FUNCTION fq.notify_zone() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  PERFORM pg_notify(u.channel, CASE WHEN d.user_name = d.owner THEN 'private' ELSE 'shared' END)
    FROM fq.zone_deletions d JOIN fq.users u ON u.record_name = d.user_name WHERE d.txid = pg_current_xact_id();
  IF TG_OP = 'INSERT' THEN
    PERFORM pg_notify(u.channel, 'private') FROM fq.users u WHERE u.record_name = NEW.owner;
  END IF;
  RETURN NULL;
END $$;

-- Deletions, each under the rule its policy kept. Each answers what it removed.
CREATE FUNCTION fq.may_write_record(p_owner text, p_zone text, p_name text) RETURNS boolean LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
  SELECT CASE WHEN p_owner = '_' THEN p_zone = '_defaultZone' AND fq.is_my_public_record(p_name)
    ELSE fq.access(p_owner, p_zone) >= 2 AND (p_name <> 'cloudkit.zoneshare' OR p_owner = fq.me()) END
$$;
CREATE FUNCTION fq.delete_record(p_owner text, p_zone text, p_name text) RETURNS boolean LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF NOT fq.is_user() OR NOT fq.may_write_record(p_owner, p_zone, p_name) THEN RETURN false; END IF;
  DELETE FROM fq.records WHERE owner = p_owner AND zone = p_zone AND name = p_name;
  RETURN FOUND;
END $$;
CREATE FUNCTION fq.drop_asset_refs(p_owner text, p_zone text, p_name text, p_kept text[]) RETURNS SETOF text
LANGUAGE sql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  DELETE FROM fq.asset_refs r WHERE r.owner = p_owner AND r.zone = p_zone AND r.name = p_name AND r.hash <> ALL (p_kept)
    AND fq.is_user() AND fq.may_write_record(p_owner, p_zone, p_name) RETURNING r.hash
$$;
CREATE FUNCTION fq.clear_public_references(p_name text) RETURNS void LANGUAGE sql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
  DELETE FROM fq.public_references p WHERE p.name = p_name AND fq.is_user() AND fq.is_my_public_record(p_name)
$$;
CREATE FUNCTION fq.delete_zone(p_zone text) RETURNS boolean LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  DELETE FROM fq.zones WHERE owner = fq.me() AND name = p_zone AND fq.is_user();
  RETURN FOUND;
END $$;
CREATE FUNCTION fq.delete_share(p_zone text) RETURNS boolean LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  DELETE FROM fq.shares WHERE owner = fq.me() AND zone = p_zone AND fq.is_user();
  RETURN FOUND;
END $$;
CREATE FUNCTION fq.remove_participants(p_zone text, p_kept text[]) RETURNS void LANGUAGE sql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
  DELETE FROM fq.participants WHERE owner = fq.me() AND zone = p_zone AND user_name <> ALL (p_kept) AND fq.is_user()
$$;

-- The gallery group runs what the policies of its reads call; library users run what theirs call
-- and the functions the program uses.
GRANT EXECUTE ON FUNCTION fq.access(text, text), fq.may_read_asset(text) TO fenquill_users, fenquill_gallery;
GRANT EXECUTE ON FUNCTION fq.me(), fq.is_participant(text, text), fq.is_user(), fq.may_use_asset(text),
  fq.is_my_public_record(text), fq.public_name_is_mine(text, boolean), fq.share_by_token(text),
  fq.share_participants_by_token(text), fq.accept_share(text), fq.leave_share(text, text), fq.put_asset(text, bytea), fq.release_assets(text[]), fq.contact(text),
  fq.find_user(text, text), fq.my_channel(), fq.delete_record(text, text, text),
  fq.drop_asset_refs(text, text, text, text[]), fq.clear_public_references(text), fq.delete_zone(text),
  fq.delete_share(text), fq.remove_participants(text, text[]) TO fenquill_users;
UPDATE fq.meta SET value = '5' WHERE key = 'schemaVersion';
)SQL";

// Version 6: whoever holds a share's link reads the share's record (the title the owner gave it)
// before joining, as they read its owner and people; someone taken off a share hears of it at
// once, as the people still on it do.
const char *const schemaVersion6 = R"SQL(
CREATE OR REPLACE FUNCTION fq.record_lost_access() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF OLD.acceptance = 2 AND OLD.user_name <> OLD.owner
     AND EXISTS (SELECT 1 FROM fq.zones z WHERE z.owner = OLD.owner AND z.name = OLD.zone) THEN
    INSERT INTO fq.zone_deletions VALUES (OLD.user_name, OLD.owner, OLD.zone, 'deleted', nextval('fq.changes'), pg_current_xact_id());
    PERFORM pg_notify(u.channel, 'shared') FROM fq.users u WHERE u.record_name = OLD.user_name;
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
UPDATE fq.meta SET value = '6' WHERE key = 'schemaVersion';
)SQL";

// Version 7: no library user can hold up the server for the others.
// - The session limits are the server's: whatever a session sets for itself, the library's own
//   functions end the sessions of library users and gateways that idle in a transaction, run one
//   statement or one transaction past the limits in fq.meta, whenever someone saves, waits for a
//   record or finds the change signals' queue filling.
// - Records are ordered by fq.lock_record alone (the server's lock functions are not the users'):
//   only for someone who may write the record, and a bounded number in one transaction.
// - A change signal that the server's queue cannot take is left out; it never fails the save.
// - Contact details reach only the people on a share their holder accepted or owns.
// - Every row a user stores counts against their quota, on one counter per user that saves lock
//   in turn, so parallel saves are counted one after the other.
// - A public record's references carry its type, creator and sort order, so the gallery gateway
//   pages a gallery's photos through an index.
const char *const schemaVersion7 = R"SQL(
INSERT INTO fq.meta VALUES ('statementSeconds', '60'), ('idleSeconds', '60'), ('transactionSeconds', '600'),
  ('signalQueueShare', '0.5') ON CONFLICT (key) DO NOTHING;

-- How many record locks each session's transaction holds: its own row only ever changes.
CREATE UNLOGGED TABLE fq.record_locks (pid int PRIMARY KEY, xact xid8 NOT NULL, taken int NOT NULL);

-- Ends the sessions of library users and gateways past the limits; answers how many.
CREATE FUNCTION fq.end_overdue_sessions() RETURNS int LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  at timestamptz := clock_timestamp();
  idle interval := make_interval(secs => (SELECT value::int FROM fq.meta WHERE key = 'idleSeconds'));
  statement interval := make_interval(secs => (SELECT value::int FROM fq.meta WHERE key = 'statementSeconds'));
  whole interval := make_interval(secs => (SELECT value::int FROM fq.meta WHERE key = 'transactionSeconds'));
  overdue int;
  ended int := 0;
BEGIN
  FOR overdue IN SELECT a.pid FROM pg_stat_activity a
    WHERE a.backend_type = 'client backend' AND a.pid <> pg_backend_pid()
      AND EXISTS (SELECT 1 FROM pg_auth_members m JOIN pg_roles g ON g.oid = m.roleid JOIN pg_roles r ON r.oid = m.member
        WHERE m.member = a.usesysid AND g.rolname IN ('fenquill_users', 'fenquill_gallery') AND NOT r.rolsuper)
      AND ((a.state IN ('idle in transaction', 'idle in transaction (aborted)') AND a.state_change < at - idle)
        OR (a.state IN ('active', 'fastpath function call') AND a.query_start < at - statement)
        OR a.xact_start < at - whole)
  LOOP
    IF pg_terminate_backend(overdue) THEN
      ended := ended + 1;
    END IF;
  END LOOP;
  IF ended > 0 THEN
    RAISE LOG 'fenquill: ended % sessions past the library''s limits', ended;
  END IF;
  -- Rows another caller is clearing are left to it: nobody waits for anybody here.
  DELETE FROM fq.record_locks WHERE pid IN (SELECT l.pid FROM fq.record_locks l
    WHERE NOT EXISTS (SELECT 1 FROM pg_stat_activity a WHERE a.pid = l.pid) FOR UPDATE SKIP LOCKED);
  RETURN ended;
END $$;

-- Orders the writers of one record, whether it exists yet or not: the caller waits for the one
-- before it until that transaction ends. Only someone who may write the record takes the lock,
-- at most 500 in one transaction (a request saves at most 400 records), and while the server's
-- locks of this kind fill half its lock table nobody takes more, so that nobody can fill it.
-- Answers whether it locked.
CREATE FUNCTION fq.lock_record(p_owner text, p_zone text, p_name text) RETURNS boolean LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  taken int;
BEGIN
  IF NOT fq.is_user() OR NOT coalesce(CASE WHEN p_owner = '_' THEN p_zone = '_defaultZone' AND fq.public_name_is_mine(p_name, true)
      ELSE fq.access(p_owner, p_zone) >= 2 AND (p_name <> 'cloudkit.zoneshare' OR p_owner = fq.me()) END, false) THEN
    RETURN false;
  END IF;
  INSERT INTO fq.record_locks AS l VALUES (pg_backend_pid(), pg_current_xact_id(), 1)
    ON CONFLICT (pid) DO UPDATE SET taken = CASE WHEN l.xact = EXCLUDED.xact THEN l.taken + 1 ELSE 1 END, xact = EXCLUDED.xact
    RETURNING l.taken INTO taken;
  IF taken > 500 THEN
    RAISE EXCEPTION 'more records locked in one transaction than a request saves' USING ERRCODE = '54000';
  END IF;
  -- Counting the server's locks reads its whole lock table, so it is done now and then.
  IF taken % 50 = 0 AND (SELECT count(*) FROM pg_locks WHERE locktype = 'advisory')
      >= current_setting('max_locks_per_transaction')::bigint
         * (current_setting('max_connections')::bigint + current_setting('max_prepared_transactions')::bigint) / 2 THEN
    RAISE EXCEPTION 'the server holds too many record locks now' USING ERRCODE = '55P03';
  END IF;
  IF NOT pg_try_advisory_xact_lock(hashtextextended(p_owner || E'\n' || p_zone || E'\n' || p_name, 0)) THEN
    -- Whoever holds it may be a session past the limits.
    PERFORM fq.end_overdue_sessions();
    PERFORM pg_advisory_xact_lock(hashtextextended(p_owner || E'\n' || p_zone || E'\n' || p_name, 0));
  END IF;
  RETURN true;
END $$;

-- Tells the user that changes wait ("private" or "shared"). The queue of signals is the whole
-- server's and a listener that does not read holds it up: once it is filled past a share (half) a
-- commit that adds to it could fail, so the signal is left out and the sessions past the limits,
-- which may be the ones holding it up, are ended.
CREATE FUNCTION fq.signal(p_user text, p_payload text) RETURNS void LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF pg_notification_queue_usage() >= (SELECT value::double precision FROM fq.meta WHERE key = 'signalQueueShare') THEN
    PERFORM fq.end_overdue_sessions();
    RETURN;
  END IF;
  PERFORM pg_notify(u.channel, p_payload) FROM fq.users u WHERE u.record_name = p_user;
END $$;
CREATE OR REPLACE FUNCTION fq.notify_change() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  o text;
  z text;
BEGIN
  IF TG_OP = 'DELETE' THEN o := OLD.owner; z := OLD.zone; ELSE o := NEW.owner; z := NEW.zone; END IF;
  PERFORM fq.signal(o, 'private');
  PERFORM fq.signal(p.user_name, 'shared') FROM fq.participants p
    WHERE p.owner = o AND p.zone = z AND p.acceptance = 2 AND p.user_name <> o;
  RETURN NULL;
END $$;
CREATE OR REPLACE FUNCTION fq.notify_zone() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  PERFORM fq.signal(d.user_name, CASE WHEN d.user_name = d.owner THEN 'private' ELSE 'shared' END)
    FROM fq.zone_deletions d WHERE d.txid = pg_current_xact_id();
  IF TG_OP = 'INSERT' THEN
    PERFORM fq.signal(NEW.owner, 'private');
  END IF;
  RETURN NULL;
END $$;
CREATE OR REPLACE FUNCTION fq.record_lost_access() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF OLD.acceptance = 2 AND OLD.user_name <> OLD.owner
     AND EXISTS (SELECT 1 FROM fq.zones z WHERE z.owner = OLD.owner AND z.name = OLD.zone) THEN
    INSERT INTO fq.zone_deletions VALUES (OLD.user_name, OLD.owner, OLD.zone, 'deleted', nextval('fq.changes'), pg_current_xact_id());
    PERFORM fq.signal(OLD.user_name, 'shared');
  END IF;
  RETURN OLD;
END $$;

-- A person's contact details: their own, and those of the people on a share they own or have
-- accepted, for everyone else on it. An invitation alone (which its sender could roll back)
-- shows nothing of the invited.
CREATE OR REPLACE FUNCTION fq.contact(p_user text) RETURNS TABLE (email text, phone text) LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
  SELECT u.email, u.phone FROM fq.users u WHERE u.record_name = p_user AND fq.is_user()
    AND (p_user = fq.me()
      OR EXISTS (SELECT 1 FROM fq.participants v WHERE v.owner = p_user AND v.user_name = fq.me() AND v.acceptance IN (1, 2))
      OR EXISTS (SELECT 1 FROM fq.participants x WHERE x.user_name = p_user AND x.acceptance = 2 AND x.owner <> p_user
        AND (x.owner = fq.me() OR EXISTS (SELECT 1 FROM fq.participants v WHERE v.owner = x.owner AND v.zone = x.zone
          AND v.user_name = fq.me() AND v.acceptance IN (1, 2)))))
$$;

-- Leaving and accepting lock the share only for someone on it, or admitted to it: a stranger's
-- open transaction holds up nobody's share.
CREATE OR REPLACE FUNCTION fq.leave_share(p_owner text, p_zone text) RETURNS int LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  me text := fq.me();
BEGIN
  IF NOT fq.is_user() OR p_owner = me OR NOT EXISTS (SELECT 1 FROM fq.participants
      WHERE owner = p_owner AND zone = p_zone AND user_name = me AND role <> 1) THEN
    RETURN 11;
  END IF;
  PERFORM 1 FROM fq.shares WHERE owner = p_owner AND zone = p_zone FOR UPDATE;
  DELETE FROM fq.participants WHERE owner = p_owner AND zone = p_zone AND user_name = me AND role <> 1;
  IF NOT FOUND THEN RETURN 11; END IF;
  -- The share changed: whoever holds it must read it again before editing it.
  UPDATE fq.records SET type = type WHERE owner = p_owner AND zone = p_zone AND name = 'cloudkit.zoneshare';
  RETURN 0;
END $$;
CREATE OR REPLACE FUNCTION fq.accept_share(p_token text) RETURNS int LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  s fq.shares;
  p fq.participants;
  me text := fq.me();
BEGIN
  IF NOT fq.is_user() THEN RETURN 11; END IF;
  SELECT * INTO s FROM fq.shares WHERE token = p_token;
  IF NOT FOUND THEN RETURN 11; END IF;
  IF s.owner = me THEN RETURN 0; END IF;
  SELECT * INTO p FROM fq.participants WHERE owner = s.owner AND zone = s.zone AND user_name = me;
  IF FOUND AND p.acceptance = 2 THEN RETURN 0; END IF;
  IF (FOUND AND p.acceptance = 3) OR (NOT FOUND AND s.public_permission NOT IN (2, 3)) THEN RETURN 10; END IF;
  SELECT * INTO s FROM fq.shares WHERE token = p_token FOR UPDATE;
  IF NOT FOUND THEN RETURN 11; END IF;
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

-- Storage. Each user's bytes in use: what they sent, the rows of their zones, and the public
-- rows they made. A row costs its text and bytes and a fixed part for the row and its index
-- entries.
CREATE TABLE fq.usage (user_name text PRIMARY KEY, bytes bigint NOT NULL DEFAULT 0);
CREATE FUNCTION fq.row_cost(VARIADIC p_parts text[]) RETURNS bigint LANGUAGE sql IMMUTABLE
SET search_path = pg_catalog, pg_temp AS $$ SELECT 100 + coalesce(sum(octet_length(p)), 0) FROM unnest(p_parts) p $$;
CREATE FUNCTION fq.record_cost(p_name text, p_type text, p_fields bytea) RETURNS bigint LANGUAGE sql IMMUTABLE
SET search_path = pg_catalog, pg_temp AS $$ SELECT fq.row_cost(p_name, p_type) + coalesce(octet_length(p_fields), 0) $$;
-- Who pays for a record: the zone's owner, or in the public zone whoever made it.
CREATE FUNCTION fq.record_payer(p_owner text, p_created_by text, p_modified_by text) RETURNS text LANGUAGE sql IMMUTABLE
SET search_path = pg_catalog, pg_temp AS $$
  SELECT CASE WHEN p_owner <> '_' THEN p_owner WHEN p_created_by <> '' THEN p_created_by ELSE p_modified_by END
$$;
CREATE FUNCTION fq.public_payer(p_name text) RETURNS text LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$ SELECT n.creator FROM fq.public_names n WHERE n.name = p_name $$;
-- Adds to the user's bytes, refusing growth past the quota unless it is the trace a deletion
-- leaves (a user over the quota must still be able to delete). The counter's row lock lasts until
-- the transaction ends, so two saves of one user are counted one after the other.
CREATE FUNCTION fq.charge(p_user text, p_bytes bigint, p_refusable boolean DEFAULT true) RETURNS void LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  total bigint;
BEGIN
  IF p_bytes = 0 OR p_user IS NULL OR p_user = '_' THEN RETURN; END IF;
  UPDATE fq.usage SET bytes = bytes + p_bytes WHERE user_name = p_user RETURNING bytes INTO total;
  IF p_bytes > 0 AND p_refusable AND total > (SELECT value::bigint FROM fq.meta WHERE key = 'quotaBytes') THEN
    RAISE EXCEPTION 'over quota' USING ERRCODE = 'FQ025';
  END IF;
END $$;
-- Each statement charges its rows' payers once (a row of the table added, or removed, or both
-- for a change), whatever the number of rows: many changes of one counter in one transaction
-- would cost more and more each. The payers' counters are taken in one order, so two
-- statements never wait for each other's.
CREATE FUNCTION fq.charge_each(p_charges jsonb, p_refusable boolean) RETURNS void LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  c record;
BEGIN
  FOR c IN SELECT key, value::bigint AS bytes FROM jsonb_each_text(p_charges) ORDER BY key LOOP
    PERFORM fq.charge(c.key, c.bytes, p_refusable);
  END LOOP;
END $$;
CREATE FUNCTION fq.count_records() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  charges jsonb;
BEGIN
  IF TG_OP = 'INSERT' THEN
    SELECT jsonb_object_agg(payer, bytes) FILTER (WHERE payer IS NOT NULL) INTO charges FROM (SELECT fq.record_payer(owner, created_by, modified_by) AS payer,
      sum(fq.record_cost(name, type, fields)) AS bytes FROM added GROUP BY 1) c;
  ELSIF TG_OP = 'DELETE' THEN
    SELECT jsonb_object_agg(payer, bytes) FILTER (WHERE payer IS NOT NULL) INTO charges FROM (SELECT fq.record_payer(owner, created_by, modified_by) AS payer,
      -sum(fq.record_cost(name, type, fields)) AS bytes FROM removed GROUP BY 1) c;
  ELSE
    SELECT jsonb_object_agg(payer, bytes) FILTER (WHERE payer IS NOT NULL) INTO charges FROM (SELECT payer, sum(bytes) AS bytes FROM (
      SELECT fq.record_payer(owner, created_by, modified_by) AS payer, fq.record_cost(name, type, fields) AS bytes FROM added
      UNION ALL SELECT fq.record_payer(owner, created_by, modified_by), -fq.record_cost(name, type, fields) FROM removed) x GROUP BY 1) c;
  END IF;
  PERFORM fq.charge_each(charges, true);
  RETURN NULL;
END $$;
CREATE TRIGGER count_added AFTER INSERT ON fq.records REFERENCING NEW TABLE AS added
  FOR EACH STATEMENT EXECUTE FUNCTION fq.count_records();
CREATE TRIGGER count_changed AFTER UPDATE ON fq.records REFERENCING OLD TABLE AS removed NEW TABLE AS added
  FOR EACH STATEMENT EXECUTE FUNCTION fq.count_records();
CREATE TRIGGER count_removed AFTER DELETE ON fq.records REFERENCING OLD TABLE AS removed
  FOR EACH STATEMENT EXECUTE FUNCTION fq.count_records();
-- A deletion's traces are never refused: a user over the quota must still be able to delete.
CREATE FUNCTION fq.count_tombstones() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  charges jsonb;
BEGIN
  IF TG_OP = 'INSERT' THEN
    SELECT jsonb_object_agg(owner, bytes) FILTER (WHERE owner IS NOT NULL) INTO charges FROM (SELECT owner, sum(fq.row_cost(name, type)) AS bytes FROM added GROUP BY 1) c;
  ELSIF TG_OP = 'DELETE' THEN
    SELECT jsonb_object_agg(owner, bytes) FILTER (WHERE owner IS NOT NULL) INTO charges FROM (SELECT owner, -sum(fq.row_cost(name, type)) AS bytes FROM removed GROUP BY 1) c;
  ELSE
    SELECT jsonb_object_agg(owner, bytes) FILTER (WHERE owner IS NOT NULL) INTO charges FROM (SELECT owner, sum(bytes) AS bytes FROM (
      SELECT owner, fq.row_cost(name, type) AS bytes FROM added
      UNION ALL SELECT owner, -fq.row_cost(name, type) FROM removed) x GROUP BY 1) c;
  END IF;
  PERFORM fq.charge_each(charges, false);
  RETURN NULL;
END $$;
CREATE TRIGGER count_added AFTER INSERT ON fq.tombstones REFERENCING NEW TABLE AS added
  FOR EACH STATEMENT EXECUTE FUNCTION fq.count_tombstones();
CREATE TRIGGER count_changed AFTER UPDATE ON fq.tombstones REFERENCING OLD TABLE AS removed NEW TABLE AS added
  FOR EACH STATEMENT EXECUTE FUNCTION fq.count_tombstones();
CREATE TRIGGER count_removed AFTER DELETE ON fq.tombstones REFERENCING OLD TABLE AS removed
  FOR EACH STATEMENT EXECUTE FUNCTION fq.count_tombstones();
CREATE FUNCTION fq.count_zone_deletions() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  PERFORM fq.charge_each((SELECT jsonb_object_agg(owner, bytes) FILTER (WHERE owner IS NOT NULL) FROM (SELECT owner,
    sum(fq.row_cost(user_name, owner, zone, reason)) AS bytes FROM added GROUP BY 1) c), false);
  RETURN NULL;
END $$;
CREATE TRIGGER count_added AFTER INSERT ON fq.zone_deletions REFERENCING NEW TABLE AS added
  FOR EACH STATEMENT EXECUTE FUNCTION fq.count_zone_deletions();
-- The rows of the other tables are added and removed, never changed in what they cost.
CREATE FUNCTION fq.count_rows() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  sign int := CASE TG_OP WHEN 'INSERT' THEN 1 ELSE -1 END;
  charges jsonb;
BEGIN
  CASE TG_TABLE_NAME
  WHEN 'zones' THEN
    SELECT jsonb_object_agg(owner, bytes) FILTER (WHERE owner IS NOT NULL) INTO charges FROM (SELECT owner, sign * sum(fq.row_cost(name)) AS bytes FROM changed GROUP BY 1) c;
  WHEN 'public_references' THEN
    SELECT jsonb_object_agg(payer, bytes) FILTER (WHERE payer IS NOT NULL) INTO charges FROM (SELECT fq.public_payer(name) AS payer,
      sign * sum(fq.row_cost(name, key, target)) AS bytes FROM changed GROUP BY 1) c;
  WHEN 'asset_refs' THEN
    SELECT jsonb_object_agg(payer, bytes) FILTER (WHERE payer IS NOT NULL) INTO charges FROM (SELECT CASE WHEN owner = '_' THEN fq.public_payer(name) ELSE owner END AS payer,
      sign * sum(fq.row_cost(name, hash)) AS bytes FROM changed GROUP BY 1) c;
  WHEN 'assets' THEN
    SELECT jsonb_object_agg(owner, bytes) FILTER (WHERE owner IS NOT NULL) INTO charges FROM (SELECT owner, sign * sum(size) AS bytes FROM changed GROUP BY 1) c;
  END CASE;
  PERFORM fq.charge_each(charges, true);
  RETURN NULL;
END $$;
CREATE TRIGGER count_added AFTER INSERT ON fq.zones REFERENCING NEW TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION fq.count_rows();
CREATE TRIGGER count_removed AFTER DELETE ON fq.zones REFERENCING OLD TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION fq.count_rows();
CREATE TRIGGER count_added AFTER INSERT ON fq.public_references REFERENCING NEW TABLE AS changed
  FOR EACH STATEMENT EXECUTE FUNCTION fq.count_rows();
CREATE TRIGGER count_removed AFTER DELETE ON fq.public_references REFERENCING OLD TABLE AS changed
  FOR EACH STATEMENT EXECUTE FUNCTION fq.count_rows();
CREATE TRIGGER count_added AFTER INSERT ON fq.asset_refs REFERENCING NEW TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION fq.count_rows();
CREATE TRIGGER count_removed AFTER DELETE ON fq.asset_refs REFERENCING OLD TABLE AS changed
  FOR EACH STATEMENT EXECUTE FUNCTION fq.count_rows();
-- The sender pays for an asset's bytes.
CREATE TRIGGER count_added AFTER INSERT ON fq.assets REFERENCING NEW TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION fq.count_rows();
CREATE TRIGGER count_removed AFTER DELETE ON fq.assets REFERENCING OLD TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION fq.count_rows();
-- The sender pays for an asset's bytes (fq.count_rows), one of their uploads after the other.
CREATE OR REPLACE FUNCTION fq.put_asset(p_hash text, p_data bytea) RETURNS void LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  me text := fq.me();
BEGIN
  IF NOT fq.is_user() THEN RAISE EXCEPTION 'not a library user' USING ERRCODE = '42501'; END IF;
  IF encode(sha256(p_data), 'hex') <> p_hash THEN
    RAISE EXCEPTION 'the bytes do not match their hash' USING ERRCODE = 'FQ012';
  END IF;
  IF NOT EXISTS (SELECT 1 FROM fq.assets WHERE hash = p_hash) THEN
    INSERT INTO fq.assets VALUES (p_hash, me, octet_length(p_data), p_data) ON CONFLICT DO NOTHING;
  END IF;
  INSERT INTO fq.asset_grants VALUES (p_hash, me) ON CONFLICT DO NOTHING;
END $$;
INSERT INTO fq.usage (user_name) SELECT record_name FROM fq.users WHERE record_name <> '_';
UPDATE fq.usage u SET bytes = c.bytes FROM (
  SELECT payer, sum(bytes)::bigint AS bytes FROM (
    SELECT owner AS payer, size AS bytes FROM fq.assets
    UNION ALL SELECT fq.record_payer(owner, created_by, modified_by), fq.record_cost(name, type, fields) FROM fq.records
    UNION ALL SELECT owner, fq.row_cost(name, type) FROM fq.tombstones
    UNION ALL SELECT owner, fq.row_cost(name) FROM fq.zones
    UNION ALL SELECT owner, fq.row_cost(user_name, owner, zone, reason) FROM fq.zone_deletions
    UNION ALL SELECT fq.public_payer(name), fq.row_cost(name, key, target) FROM fq.public_references
    UNION ALL SELECT CASE WHEN owner = '_' THEN fq.public_payer(name) ELSE owner END, fq.row_cost(name, hash) FROM fq.asset_refs) x
  GROUP BY payer) c
WHERE c.payer = u.user_name;
-- Asset bytes are kept uncompressed, so a part of one is read without the rest.
ALTER TABLE fq.assets ALTER COLUMN data SET STORAGE EXTERNAL;

-- A gallery's photos in their order: the references of public records carry the record's type,
-- creator and sort order ("sortOrder", -1 without one), set by the server.
ALTER TABLE fq.public_references ADD COLUMN record_type text, ADD COLUMN record_creator text, ADD COLUMN sort_order bigint;
CREATE FUNCTION fq.sort_order_of(p_fields bytea) RETURNS bigint LANGUAGE sql IMMUTABLE
SET search_path = pg_catalog, pg_temp AS $$
  SELECT coalesce(substring(encode(p_fields, 'escape') FROM '"sortOrder":\{"t":"i","v":(-?[0-9]{1,18})\}')::bigint, -1)
$$;
CREATE FUNCTION fq.describe_reference() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  SELECT r.type, fq.record_payer(r.owner, r.created_by, r.modified_by), fq.sort_order_of(r.fields)
    INTO NEW.record_type, NEW.record_creator, NEW.sort_order
    FROM fq.records r WHERE r.owner = NEW.owner AND r.zone = NEW.zone AND r.name = NEW.name;
  RETURN NEW;
END $$;
CREATE TRIGGER describe BEFORE INSERT ON fq.public_references FOR EACH ROW EXECUTE FUNCTION fq.describe_reference();
CREATE FUNCTION fq.redescribe_references() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  UPDATE fq.public_references p SET record_type = NEW.type, sort_order = fq.sort_order_of(NEW.fields)
    WHERE p.owner = NEW.owner AND p.zone = NEW.zone AND p.name = NEW.name;
  RETURN NULL;
END $$;
CREATE TRIGGER redescribe AFTER UPDATE ON fq.records FOR EACH ROW
  WHEN (NEW.owner = '_' AND NEW.zone = '_defaultZone') EXECUTE FUNCTION fq.redescribe_references();
UPDATE fq.public_references p SET record_type = r.type, record_creator = fq.record_payer(r.owner, r.created_by, r.modified_by),
  sort_order = fq.sort_order_of(r.fields)
  FROM fq.records r WHERE r.owner = p.owner AND r.zone = p.zone AND r.name = p.name;
CREATE INDEX public_references_listing ON fq.public_references (target, key, record_type, record_creator, sort_order, name);

REVOKE ALL ON ALL FUNCTIONS IN SCHEMA fq FROM PUBLIC;
GRANT EXECUTE ON FUNCTION fq.lock_record(text, text, text), fq.end_overdue_sessions() TO fenquill_users;
UPDATE fq.meta SET value = '7' WHERE key = 'schemaVersion';
)SQL";

// Version 8: no user's session holds up another user, and everything a user writes is bounded and
// counted.
// - A user's storage is counted on one row for each payer and writer: a participant's save into
//   the owner's zone, or leaving her share, holds no row the owner's own saves take, while two
//   saves of one writer are still counted one after the other.
// - Whoever holds up another user's waiting session for longer than a moment ('blockingSeconds'),
//   and whoever keeps the change signals' queue from moving ('signalHoldSeconds', once it holds
//   more than 'signalHoldShare' of it), is ended; so is a session that idles outside a
//   transaction on temporary files (a cursor kept past its transaction).
// - Every lock a record takes is checked against half the server's lock table.
// - Names, types, tokens and a person's names have a length; participants name users; a public
//   record leaves no trace when deleted, as the public database has no change feed; shares,
//   participants, public names, the proof of having sent an asset and a person's names count
//   against the quota.
const char *const schemaVersion8 = R"SQL(
INSERT INTO fq.meta VALUES ('blockingSeconds', '10'), ('signalHoldSeconds', '10'), ('signalHoldShare', '0.0001')
  ON CONFLICT (key) DO NOTHING;

-- Lengths. Rows made before keep theirs (a save of one must shorten it); a person's names are
-- shortened now, as the administrator's changes to that row would fail otherwise.
ALTER TABLE fq.records ADD CONSTRAINT records_name_length CHECK (char_length(name) <= 255) NOT VALID,
  ADD CONSTRAINT records_type_length CHECK (char_length(type) <= 255) NOT VALID;
ALTER TABLE fq.zones ADD CONSTRAINT zones_name_length CHECK (char_length(name) <= 255) NOT VALID;
ALTER TABLE fq.shares ADD CONSTRAINT shares_token_length CHECK (char_length(token) <= 255) NOT VALID;
ALTER TABLE fq.participants ADD CONSTRAINT participants_user_name_form CHECK (user_name ~ '^_[a-z][a-z0-9_]{0,62}$') NOT VALID;
ALTER TABLE fq.public_references ADD CONSTRAINT public_references_length
  CHECK (char_length(key) <= 255 AND char_length(target) <= 255) NOT VALID;
UPDATE fq.users SET name_prefix = left(name_prefix, 255), given_name = left(given_name, 255), middle_name = left(middle_name, 255),
  family_name = left(family_name, 255), name_suffix = left(name_suffix, 255), nickname = left(nickname, 255)
  WHERE greatest(char_length(name_prefix), char_length(given_name), char_length(middle_name), char_length(family_name),
    char_length(name_suffix), char_length(nickname)) > 255;
ALTER TABLE fq.users ADD CONSTRAINT users_name_length CHECK (char_length(name_prefix) <= 255 AND char_length(given_name) <= 255
  AND char_length(middle_name) <= 255 AND char_length(family_name) <= 255 AND char_length(name_suffix) <= 255
  AND char_length(nickname) <= 255);

-- The public database has no change feed: its deletions leave nothing behind.
CREATE OR REPLACE FUNCTION fq.bury_record() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  -- A zone's own deletion is reported as that, not as each of its records.
  IF OLD.owner <> '_' AND EXISTS (SELECT 1 FROM fq.zones z WHERE z.owner = OLD.owner AND z.name = OLD.zone) THEN
    INSERT INTO fq.tombstones VALUES (OLD.owner, OLD.zone, OLD.name, OLD.type, nextval('fq.changes'), pg_current_xact_id())
    ON CONFLICT (owner, zone, name) DO UPDATE SET type = EXCLUDED.type, change_seq = EXCLUDED.change_seq, txid = EXCLUDED.txid;
  END IF;
  RETURN OLD;
END $$;
DELETE FROM fq.tombstones WHERE owner = '_';

-- Storage: a payer's bytes are the sum of their rows, one for each writer who added to them.
ALTER TABLE fq.usage DROP CONSTRAINT usage_pkey;
ALTER TABLE fq.usage ADD COLUMN actor text NOT NULL DEFAULT '';
ALTER TABLE fq.usage ALTER COLUMN actor DROP DEFAULT;
ALTER TABLE fq.usage ADD PRIMARY KEY (user_name, actor);
CREATE FUNCTION fq.text_bytes(VARIADIC p_parts text[]) RETURNS bigint LANGUAGE sql IMMUTABLE
SET search_path = pg_catalog, pg_temp AS $$ SELECT coalesce(sum(octet_length(p)), 0) FROM unnest(p_parts) p $$;
-- Adds to the user's bytes, refusing growth past the quota unless it is the trace a deletion
-- leaves (a user over the quota must still be able to delete). The writer's own row of the
-- payer's count stays locked until the transaction ends, so two saves of one writer are counted
-- one after the other; the writers of one payer's zones never wait for each other here.
CREATE OR REPLACE FUNCTION fq.charge(p_user text, p_bytes bigint, p_refusable boolean DEFAULT true) RETURNS void LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  total bigint;
BEGIN
  IF p_bytes = 0 OR p_user IS NULL OR p_user = '_' THEN RETURN; END IF;
  INSERT INTO fq.usage AS u (user_name, actor, bytes) VALUES (p_user, fq.me(), p_bytes)
    ON CONFLICT (user_name, actor) DO UPDATE SET bytes = u.bytes + EXCLUDED.bytes;
  IF p_bytes > 0 AND p_refusable THEN
    SELECT sum(bytes) INTO total FROM fq.usage WHERE user_name = p_user;
    IF total > (SELECT value::bigint FROM fq.meta WHERE key = 'quotaBytes') THEN
      RAISE EXCEPTION 'over quota' USING ERRCODE = 'FQ025';
    END IF;
  END IF;
END $$;
-- The rows of the other tables are added and removed, never changed in what they cost.
CREATE OR REPLACE FUNCTION fq.count_rows() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  sign int := CASE TG_OP WHEN 'INSERT' THEN 1 ELSE -1 END;
  charges jsonb;
  refusable boolean := true;
BEGIN
  CASE TG_TABLE_NAME
  WHEN 'zones' THEN
    SELECT jsonb_object_agg(owner, bytes) FILTER (WHERE owner IS NOT NULL) INTO charges FROM (SELECT owner, sign * sum(fq.row_cost(name)) AS bytes FROM changed GROUP BY 1) c;
  WHEN 'shares' THEN
    SELECT jsonb_object_agg(owner, bytes) FILTER (WHERE owner IS NOT NULL) INTO charges FROM (SELECT owner, sign * sum(fq.row_cost(zone, token)) AS bytes FROM changed GROUP BY 1) c;
  WHEN 'participants' THEN
    SELECT jsonb_object_agg(owner, bytes) FILTER (WHERE owner IS NOT NULL) INTO charges FROM (SELECT owner, sign * sum(fq.row_cost(zone, user_name)) AS bytes FROM changed GROUP BY 1) c;
    -- Someone joining through the link adds their own row, which the owner's link invited.
    refusable := NOT EXISTS (SELECT 1 FROM changed WHERE owner <> fq.me());
  WHEN 'public_names' THEN
    SELECT jsonb_object_agg(creator, bytes) FILTER (WHERE creator IS NOT NULL) INTO charges FROM (SELECT creator, sign * sum(fq.row_cost(name, creator)) AS bytes FROM changed GROUP BY 1) c;
  WHEN 'public_references' THEN
    SELECT jsonb_object_agg(payer, bytes) FILTER (WHERE payer IS NOT NULL) INTO charges FROM (SELECT fq.public_payer(name) AS payer,
      sign * sum(fq.row_cost(name, key, target)) AS bytes FROM changed GROUP BY 1) c;
  WHEN 'asset_refs' THEN
    SELECT jsonb_object_agg(payer, bytes) FILTER (WHERE payer IS NOT NULL) INTO charges FROM (SELECT CASE WHEN owner = '_' THEN fq.public_payer(name) ELSE owner END AS payer,
      sign * sum(fq.row_cost(name, hash)) AS bytes FROM changed GROUP BY 1) c;
  WHEN 'assets' THEN
    SELECT jsonb_object_agg(owner, bytes) FILTER (WHERE owner IS NOT NULL) INTO charges FROM (SELECT owner, sign * sum(size + fq.row_cost(hash)) AS bytes FROM changed GROUP BY 1) c;
  WHEN 'asset_grants' THEN
    SELECT jsonb_object_agg(user_name, bytes) FILTER (WHERE user_name IS NOT NULL) INTO charges FROM (SELECT user_name, sign * sum(fq.row_cost(hash, user_name)) AS bytes FROM changed GROUP BY 1) c;
  END CASE;
  PERFORM fq.charge_each(charges, refusable);
  RETURN NULL;
END $$;
CREATE TRIGGER count_added AFTER INSERT ON fq.shares REFERENCING NEW TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION fq.count_rows();
CREATE TRIGGER count_removed AFTER DELETE ON fq.shares REFERENCING OLD TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION fq.count_rows();
CREATE TRIGGER count_added AFTER INSERT ON fq.participants REFERENCING NEW TABLE AS changed
  FOR EACH STATEMENT EXECUTE FUNCTION fq.count_rows();
CREATE TRIGGER count_removed AFTER DELETE ON fq.participants REFERENCING OLD TABLE AS changed
  FOR EACH STATEMENT EXECUTE FUNCTION fq.count_rows();
CREATE TRIGGER count_added AFTER INSERT ON fq.public_names REFERENCING NEW TABLE AS changed
  FOR EACH STATEMENT EXECUTE FUNCTION fq.count_rows();
CREATE TRIGGER count_removed AFTER DELETE ON fq.public_names REFERENCING OLD TABLE AS changed
  FOR EACH STATEMENT EXECUTE FUNCTION fq.count_rows();
CREATE TRIGGER count_added AFTER INSERT ON fq.asset_grants REFERENCING NEW TABLE AS changed
  FOR EACH STATEMENT EXECUTE FUNCTION fq.count_rows();
CREATE TRIGGER count_removed AFTER DELETE ON fq.asset_grants REFERENCING OLD TABLE AS changed
  FOR EACH STATEMENT EXECUTE FUNCTION fq.count_rows();
-- A person's names are counted but never refused: the program names its user at every sign-in.
CREATE FUNCTION fq.count_names() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  PERFORM fq.charge_each((SELECT jsonb_object_agg(record_name, bytes) FILTER (WHERE bytes <> 0) FROM (SELECT record_name, sum(bytes) AS bytes FROM (
    SELECT record_name, fq.text_bytes(name_prefix, given_name, middle_name, family_name, name_suffix, nickname) AS bytes FROM added
    UNION ALL SELECT record_name, -fq.text_bytes(name_prefix, given_name, middle_name, family_name, name_suffix, nickname) FROM removed) x
    GROUP BY 1) c), false);
  RETURN NULL;
END $$;
CREATE TRIGGER count_names AFTER UPDATE ON fq.users REFERENCING OLD TABLE AS removed NEW TABLE AS added
  FOR EACH STATEMENT EXECUTE FUNCTION fq.count_names();
DELETE FROM fq.usage;
INSERT INTO fq.usage (user_name, actor, bytes)
SELECT payer, payer, sum(bytes)::bigint FROM (
    SELECT owner AS payer, size + fq.row_cost(hash) AS bytes FROM fq.assets
    UNION ALL SELECT user_name, fq.row_cost(hash, user_name) FROM fq.asset_grants
    UNION ALL SELECT fq.record_payer(owner, created_by, modified_by), fq.record_cost(name, type, fields) FROM fq.records
    UNION ALL SELECT owner, fq.row_cost(name, type) FROM fq.tombstones
    UNION ALL SELECT owner, fq.row_cost(name) FROM fq.zones
    UNION ALL SELECT owner, fq.row_cost(zone, token) FROM fq.shares
    UNION ALL SELECT owner, fq.row_cost(zone, user_name) FROM fq.participants
    UNION ALL SELECT owner, fq.row_cost(user_name, owner, zone, reason) FROM fq.zone_deletions
    UNION ALL SELECT fq.public_payer(name), fq.row_cost(name, key, target) FROM fq.public_references
    UNION ALL SELECT CASE WHEN owner = '_' THEN fq.public_payer(name) ELSE owner END, fq.row_cost(name, hash) FROM fq.asset_refs
    UNION ALL SELECT creator, fq.row_cost(name, creator) FROM fq.public_names
    UNION ALL SELECT record_name, fq.text_bytes(name_prefix, given_name, middle_name, family_name, name_suffix, nickname) FROM fq.users) x
WHERE payer IN (SELECT record_name FROM fq.users WHERE record_name <> '_')
GROUP BY payer;

-- The login roles of library users and gateways.
CREATE FUNCTION fq.library_roles() RETURNS SETOF oid LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS $$
  SELECT m.member FROM pg_auth_members m JOIN pg_roles g ON g.oid = m.roleid JOIN pg_roles r ON r.oid = m.member
  WHERE g.rolname IN ('fenquill_users', 'fenquill_gallery') AND NOT r.rolsuper
$$;

-- Ends the sessions of library users and gateways past the limits; answers how many.
CREATE OR REPLACE FUNCTION fq.end_overdue_sessions() RETURNS int LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  at timestamptz := clock_timestamp();
  idle interval := make_interval(secs => (SELECT value::int FROM fq.meta WHERE key = 'idleSeconds'));
  statement interval := make_interval(secs => (SELECT value::int FROM fq.meta WHERE key = 'statementSeconds'));
  whole interval := make_interval(secs => (SELECT value::int FROM fq.meta WHERE key = 'transactionSeconds'));
  blocking interval := make_interval(secs => (SELECT value::int FROM fq.meta WHERE key = 'blockingSeconds'));
  hold interval := make_interval(secs => (SELECT value::int FROM fq.meta WHERE key = 'signalHoldSeconds'));
  queue_held boolean := pg_notification_queue_usage() >= (SELECT value::double precision FROM fq.meta WHERE key = 'signalHoldShare');
  with_files int[];
  blockers int[] := '{}';
  overdue int;
  ended int := 0;
BEGIN
  -- A session's temporary files are named after its process.
  SELECT coalesce(array_agg(DISTINCT substring(f.name FROM '^pgsql_tmp([0-9]+)\.')::int), '{}') INTO with_files
    FROM pg_ls_tmpdir() f WHERE f.name ~ '^pgsql_tmp[0-9]+\.';
  -- Whoever holds up a library session that has waited past the limit for a lock, through any
  -- chain of sessions that wait in turn, unless it is a session of the same user. The lock table
  -- is read only when some session has waited that long.
  IF EXISTS (SELECT 1 FROM pg_stat_activity a WHERE a.wait_event_type = 'Lock' AND a.query_start < at - blocking
      AND a.usesysid IN (SELECT fq.library_roles())) THEN
    WITH RECURSIVE chain (pid, victim, depth) AS (
      SELECT b.pid, a.usesysid, 1 FROM pg_locks w JOIN pg_stat_activity a ON a.pid = w.pid
        CROSS JOIN LATERAL unnest(pg_blocking_pids(w.pid)) b(pid)
        WHERE NOT w.granted AND w.waitstart < at - blocking AND a.usesysid IN (SELECT fq.library_roles())
      UNION ALL
      SELECT b.pid, c.victim, c.depth + 1 FROM chain c CROSS JOIN LATERAL unnest(pg_blocking_pids(c.pid)) b(pid) WHERE c.depth < 8)
    SELECT coalesce(array_agg(DISTINCT c.pid), '{}') INTO blockers FROM chain c JOIN pg_stat_activity a ON a.pid = c.pid
      WHERE a.usesysid <> c.victim AND a.wait_event_type IS DISTINCT FROM 'Lock';
  END IF;
  FOR overdue IN SELECT a.pid FROM pg_stat_activity a
    WHERE a.backend_type = 'client backend' AND a.pid <> pg_backend_pid() AND a.usesysid IN (SELECT fq.library_roles())
      AND ((a.state IN ('idle in transaction', 'idle in transaction (aborted)') AND a.state_change < at - idle)
        OR (a.state IN ('active', 'fastpath function call') AND a.query_start < at - statement)
        OR a.xact_start < at - whole
        OR a.pid = ANY (blockers)
        OR (a.state = 'idle' AND a.state_change < at - idle AND a.pid = ANY (with_files))
        -- A listener reads no signal inside a transaction, nor while its client takes none.
        OR (queue_held AND (a.xact_start < at - hold OR (a.wait_event = 'ClientWrite' AND a.state_change < at - hold))))
  LOOP
    IF pg_terminate_backend(overdue) THEN
      ended := ended + 1;
    END IF;
  END LOOP;
  IF ended > 0 THEN
    RAISE LOG 'fenquill: ended % sessions past the library''s limits', ended;
  END IF;
  -- Rows another caller is clearing are left to it: nobody waits for anybody here.
  DELETE FROM fq.record_locks WHERE pid IN (SELECT l.pid FROM fq.record_locks l
    WHERE NOT EXISTS (SELECT 1 FROM pg_stat_activity a WHERE a.pid = l.pid) FOR UPDATE SKIP LOCKED);
  RETURN ended;
END $$;

-- Whether half the server's lock table holds 500 record locks for every library session now in a
-- transaction beside the advisory locks every other session holds: then a transaction that finds
-- so at its first lock need not count the whole table at each of the others.
ALTER TABLE fq.record_locks ADD COLUMN fits boolean NOT NULL DEFAULT false;
CREATE FUNCTION fq.record_locks_fit(p_half bigint) RETURNS boolean LANGUAGE sql STABLE
SET search_path = pg_catalog, pg_temp AS $$
  WITH sessions AS (SELECT a.pid, a.xact_start IS NOT NULL AS busy FROM pg_stat_activity a
    WHERE a.backend_type = 'client backend' AND a.datname = current_database() AND a.usesysid IN (SELECT fq.library_roles()))
  SELECT current_setting('max_prepared_transactions')::int = 0
    AND (SELECT count(*) FROM sessions WHERE busy) * 500
      + (SELECT count(*) FROM pg_locks l WHERE l.locktype = 'advisory' AND l.pid NOT IN (SELECT pid FROM sessions)) < p_half
$$;
CREATE OR REPLACE FUNCTION fq.lock_record(p_owner text, p_zone text, p_name text) RETURNS boolean LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  taken int;
  fits boolean;
  half bigint := current_setting('max_locks_per_transaction')::bigint
    * (current_setting('max_connections')::bigint + current_setting('max_prepared_transactions')::bigint) / 2;
BEGIN
  IF NOT fq.is_user() OR NOT coalesce(CASE WHEN p_owner = '_' THEN p_zone = '_defaultZone' AND fq.public_name_is_mine(p_name, true)
      ELSE fq.access(p_owner, p_zone) >= 2 AND (p_name <> 'cloudkit.zoneshare' OR p_owner = fq.me()) END, false) THEN
    RETURN false;
  END IF;
  INSERT INTO fq.record_locks AS l (pid, xact, taken, fits) VALUES (pg_backend_pid(), pg_current_xact_id(), 1, false)
    ON CONFLICT (pid) DO UPDATE SET taken = CASE WHEN l.xact = EXCLUDED.xact THEN l.taken + 1 ELSE 1 END,
      fits = l.xact = EXCLUDED.xact AND l.fits, xact = EXCLUDED.xact
    RETURNING l.taken, l.fits INTO taken, fits;
  IF taken > 500 THEN
    RAISE EXCEPTION 'more records locked in one transaction than a request saves' USING ERRCODE = '54000';
  END IF;
  IF NOT fits THEN
    IF taken = 1 AND fq.record_locks_fit(half) THEN
      UPDATE fq.record_locks SET fits = true WHERE pid = pg_backend_pid();
    ELSIF (SELECT count(*) FROM pg_locks WHERE locktype = 'advisory') >= half THEN
      RAISE EXCEPTION 'the server holds too many record locks now' USING ERRCODE = '55P03';
    END IF;
  END IF;
  IF NOT pg_try_advisory_xact_lock(hashtextextended(p_owner || E'\n' || p_zone || E'\n' || p_name, 0)) THEN
    -- Whoever holds it may be a session past the limits.
    PERFORM fq.end_overdue_sessions();
    PERFORM pg_advisory_xact_lock(hashtextextended(p_owner || E'\n' || p_zone || E'\n' || p_name, 0));
  END IF;
  RETURN true;
END $$;

-- Tells the user that changes wait. A queue that fills is held up by a listener that reads
-- nothing: once a transaction, the sessions that hold it past the limit are ended; past its share
-- (half) a commit that adds to it could fail, so the signal is left out.
CREATE OR REPLACE FUNCTION fq.signal(p_user text, p_payload text) RETURNS void LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  used double precision := pg_notification_queue_usage();
BEGIN
  IF used >= (SELECT value::double precision FROM fq.meta WHERE key = 'signalHoldShare')
      AND current_setting('fq.queue_checked', true) IS DISTINCT FROM pg_current_xact_id()::text THEN
    PERFORM set_config('fq.queue_checked', pg_current_xact_id()::text, true);
    PERFORM fq.end_overdue_sessions();
  END IF;
  IF used >= (SELECT value::double precision FROM fq.meta WHERE key = 'signalQueueShare') THEN
    RETURN;
  END IF;
  PERFORM pg_notify(u.channel, p_payload) FROM fq.users u WHERE u.record_name = p_user;
END $$;

REVOKE ALL ON ALL FUNCTIONS IN SCHEMA fq FROM PUBLIC;
GRANT EXECUTE ON FUNCTION fq.lock_record(text, text, text), fq.end_overdue_sessions() TO fenquill_users;
UPDATE fq.meta SET value = '8' WHERE key = 'schemaVersion';
)SQL";

// Version 9: reading an asset costs a few index look-ups whatever the number of records naming
// it: a public reference or one of the caller's own is found by the hash, one in a share through
// the shares the caller accepted, never by checking each private reference in turn (someone could
// name a public photo's file in any number of private records of their own).
const char *const schemaVersion9 = R"SQL(
CREATE INDEX asset_refs_reading ON fq.asset_refs (hash, owner, zone);
DROP INDEX fq.asset_refs_hash_idx;
CREATE OR REPLACE FUNCTION fq.may_read_asset(p_hash text) RETURNS boolean LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
  SELECT fq.may_use_asset(p_hash)
      OR EXISTS (SELECT 1 FROM fq.asset_refs r WHERE r.hash = p_hash AND r.owner IN ('_', fq.me()))
      OR EXISTS (SELECT 1 FROM fq.participants p JOIN fq.asset_refs r ON r.hash = p_hash AND r.owner = p.owner AND r.zone = p.zone
        WHERE p.user_name = fq.me() AND p.acceptance = 2 AND p.role <> 1 AND p.permission IN (2, 3))
$$;
UPDATE fq.meta SET value = '9' WHERE key = 'schemaVersion';
)SQL";

// Version 10: a link shows its share's record (the folder's title and picture) and its people only
// to someone the share admits: its owner, someone invited to it and not removed, or anyone when
// the link alone admits. Anyone else holding the link learns only that the share is not theirs.
const char *const schemaVersion10 = R"SQL(
CREATE FUNCTION fq.share_admits_me(s fq.shares) RETURNS boolean LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
  SELECT s.owner = fq.me() OR s.public_permission IN (2, 3)
      OR EXISTS (SELECT 1 FROM fq.participants p WHERE p.owner = s.owner AND p.zone = s.zone AND p.user_name = fq.me()
        AND p.acceptance IN (1, 2))
$$;
REVOKE ALL ON FUNCTION fq.share_admits_me(fq.shares) FROM PUBLIC;
CREATE OR REPLACE FUNCTION fq.share_participants_by_token(p_token text)
RETURNS TABLE (user_name text, role int, permission int, acceptance int)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT p.user_name, p.role, p.permission, p.acceptance FROM fq.participants p
  JOIN fq.shares s ON s.owner = p.owner AND s.zone = p.zone WHERE s.token = p_token AND fq.share_admits_me(s) ORDER BY p.position
$$;
CREATE OR REPLACE FUNCTION fq.share_record_by_token(p_token text)
RETURNS TABLE (type text, change_tag text, fields bytea, created_by text, modified_by text)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT r.type, r.change_tag, r.fields, r.created_by, r.modified_by FROM fq.records r
  JOIN fq.shares s ON s.owner = r.owner AND s.zone = r.zone
  WHERE s.token = p_token AND r.name = 'cloudkit.zoneshare' AND fq.share_admits_me(s)
$$;
UPDATE fq.meta SET value = '10' WHERE key = 'schemaVersion';
)SQL";

// Version 11: no user ends another's work, a removed person writes nothing, nobody makes another
// pay.
// - The signal queue's rule ends only sessions that may listen: a session that declared in its
//   transaction that it listens on nothing (fq.declare_not_listening, which the program's sessions
//   call) cannot begin to until the transaction ends, so it never holds the queue.
// - Whoever holds up another user's session is found at the root of a chain of any length, and
//   ended with every session of theirs on that chain.
// - A write into someone else's zone is checked again at its commit, on the writer's place on the
//   share, locked until the commit ends: removing a person or their right to write ends their
//   open transactions' writes there.
// - Whoever keeps a file alive pays for it: each record that names a file costs its payer the
//   file's bytes, and a file sent but not yet named costs its sender; the file goes when nothing
//   keeps it. Someone who keeps a file names it again without sending it again.
// - One deletion trace per person and zone, paid by the person whose feed keeps it.
// - A file is sent in one call of at most 'assetPartBytes', or in parts of that size put
//   together by the server (at most 'assetBytes').
const char *const schemaVersion11 = R"SQL(
INSERT INTO fq.meta VALUES ('assetPartBytes', '8388608'), ('assetBytes', '268435456') ON CONFLICT (key) DO NOTHING;

-- Signals: a session in a transaction that listens on nothing now cannot begin listening before
-- the transaction ends, so its word, a shared lock that ends with the transaction, holds until then.
CREATE FUNCTION fq.declare_not_listening() RETURNS boolean LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF EXISTS (SELECT 1 FROM pg_listening_channels()) THEN
    RETURN false;
  END IF;
  PERFORM pg_advisory_xact_lock_shared(0, 1);
  RETURN true;
END $$;

CREATE OR REPLACE FUNCTION fq.end_overdue_sessions() RETURNS int LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  at timestamptz := clock_timestamp();
  idle interval := make_interval(secs => (SELECT value::int FROM fq.meta WHERE key = 'idleSeconds'));
  statement interval := make_interval(secs => (SELECT value::int FROM fq.meta WHERE key = 'statementSeconds'));
  whole interval := make_interval(secs => (SELECT value::int FROM fq.meta WHERE key = 'transactionSeconds'));
  blocking interval := make_interval(secs => (SELECT value::int FROM fq.meta WHERE key = 'blockingSeconds'));
  hold interval := make_interval(secs => (SELECT value::int FROM fq.meta WHERE key = 'signalHoldSeconds'));
  queue_held boolean := pg_notification_queue_usage() >= (SELECT value::double precision FROM fq.meta WHERE key = 'signalHoldShare');
  with_files int[];
  blockers int[] := '{}';
  quiet int[] := '{}';
  overdue int;
  ended int := 0;
BEGIN
  -- A session's temporary files are named after its process.
  SELECT coalesce(array_agg(DISTINCT substring(f.name FROM '^pgsql_tmp([0-9]+)\.')::int), '{}') INTO with_files
    FROM pg_ls_tmpdir() f WHERE f.name ~ '^pgsql_tmp[0-9]+\.';
  -- Whoever holds up a library session that has waited past the limit for a lock, at the root of
  -- a chain of sessions that wait in turn however long, with every session of the root's user on
  -- that chain, unless it is the waiting session's own user. The lock table is read only when
  -- some session has waited that long.
  IF EXISTS (SELECT 1 FROM pg_stat_activity a WHERE a.wait_event_type = 'Lock' AND a.query_start < at - blocking
      AND a.usesysid IN (SELECT fq.library_roles())) THEN
    WITH RECURSIVE chain (pid, victim) AS (
      SELECT b.pid, a.usesysid FROM pg_locks w JOIN pg_stat_activity a ON a.pid = w.pid
        CROSS JOIN LATERAL unnest(pg_blocking_pids(w.pid)) b(pid)
        WHERE NOT w.granted AND w.waitstart < at - blocking AND a.usesysid IN (SELECT fq.library_roles())
      UNION
      SELECT b.pid, c.victim FROM chain c CROSS JOIN LATERAL unnest(pg_blocking_pids(c.pid)) b(pid)),
    holders AS (SELECT c.pid, c.victim, a.usesysid AS holder, cardinality(pg_blocking_pids(c.pid)) = 0 AS root
      FROM chain c JOIN pg_stat_activity a ON a.pid = c.pid)
    SELECT coalesce(array_agg(DISTINCT h.pid), '{}') INTO blockers FROM holders h
      WHERE h.holder <> h.victim AND EXISTS (SELECT 1 FROM holders r WHERE r.root AND r.victim = h.victim AND r.holder = h.holder);
  END IF;
  IF queue_held THEN
    SELECT coalesce(array_agg(l.pid), '{}') INTO quiet FROM pg_locks l
      WHERE l.locktype = 'advisory' AND l.classid = 0 AND l.objid = 1 AND l.objsubid = 2 AND l.granted;
  END IF;
  FOR overdue IN SELECT a.pid FROM pg_stat_activity a
    WHERE a.backend_type = 'client backend' AND a.pid <> pg_backend_pid() AND a.usesysid IN (SELECT fq.library_roles())
      AND ((a.state IN ('idle in transaction', 'idle in transaction (aborted)') AND a.state_change < at - idle)
        OR (a.state IN ('active', 'fastpath function call') AND a.query_start < at - statement)
        OR a.xact_start < at - whole
        OR a.pid = ANY (blockers)
        OR (a.state = 'idle' AND a.state_change < at - idle AND a.pid = ANY (with_files))
        -- A listener reads no signal inside a transaction, nor while its program takes none.
        OR (queue_held AND NOT a.pid = ANY (quiet) AND (a.xact_start < at - hold
          OR (a.state = 'idle' AND a.wait_event = 'ClientWrite' AND a.state_change < at - hold))))
  LOOP
    IF pg_terminate_backend(overdue) THEN
      ended := ended + 1;
    END IF;
  END LOOP;
  IF ended > 0 THEN
    RAISE LOG 'fenquill: ended % sessions past the library''s limits', ended;
  END IF;
  -- Rows another caller is clearing are left to it: nobody waits for anybody here.
  DELETE FROM fq.record_locks WHERE pid IN (SELECT l.pid FROM fq.record_locks l
    WHERE NOT EXISTS (SELECT 1 FROM pg_stat_activity a WHERE a.pid = l.pid) FOR UPDATE SKIP LOCKED);
  RETURN ended;
END $$;

-- A write into someone else's zone holds at its commit only while the writer is still on the
-- share with the right to write. The writer's place on the share is looked at afresh and locked
-- until the commit ends, so the owner's removal of it comes either before (and refuses this
-- commit) or after.
CREATE FUNCTION fq.check_write_access() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  o text;
  z text;
BEGIN
  IF TG_OP = 'DELETE' THEN o := OLD.owner; z := OLD.zone; ELSE o := NEW.owner; z := NEW.zone; END IF;
  IF NOT fq.is_user() THEN
    RETURN NULL;
  END IF;
  PERFORM 1 FROM fq.participants p WHERE p.owner = o AND p.zone = z AND p.user_name = fq.me()
    AND p.acceptance = 2 AND p.role <> 1 AND p.permission = 3 FOR SHARE;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'no longer allowed to write into the share %', z USING ERRCODE = '42501';
  END IF;
  RETURN NULL;
END $$;
CREATE CONSTRAINT TRIGGER check_access AFTER INSERT OR UPDATE ON fq.records DEFERRABLE INITIALLY DEFERRED FOR EACH ROW
  WHEN (NEW.owner NOT IN ('_', '_' || session_user::text) AND NEW.name <> 'cloudkit.zoneshare') EXECUTE FUNCTION fq.check_write_access();
CREATE CONSTRAINT TRIGGER check_access_removed AFTER DELETE ON fq.records DEFERRABLE INITIALLY DEFERRED FOR EACH ROW
  WHEN (OLD.owner NOT IN ('_', '_' || session_user::text) AND OLD.name <> 'cloudkit.zoneshare') EXECUTE FUNCTION fq.check_write_access();
CREATE CONSTRAINT TRIGGER check_access AFTER INSERT ON fq.asset_refs DEFERRABLE INITIALLY DEFERRED FOR EACH ROW
  WHEN (NEW.owner NOT IN ('_', '_' || session_user::text)) EXECUTE FUNCTION fq.check_write_access();
CREATE CONSTRAINT TRIGGER check_access_removed AFTER DELETE ON fq.asset_refs DEFERRABLE INITIALLY DEFERRED FOR EACH ROW
  WHEN (OLD.owner NOT IN ('_', '_' || session_user::text)) EXECUTE FUNCTION fq.check_write_access();

-- Deletion traces: the latest one of each person and zone, paid by that person.
DELETE FROM fq.zone_deletions d USING fq.zone_deletions n
  WHERE n.user_name = d.user_name AND n.owner = d.owner AND n.zone = d.zone AND n.change_seq > d.change_seq;
CREATE UNIQUE INDEX zone_deletions_one ON fq.zone_deletions (user_name, owner, zone);
CREATE OR REPLACE FUNCTION fq.record_zone_deletion() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  why text := CASE WHEN current_setting('fq.zone_deletion_reason', true) = 'purged' THEN 'purged' ELSE 'deleted' END;
BEGIN
  INSERT INTO fq.zone_deletions
    SELECT u, OLD.owner, OLD.name, why, nextval('fq.changes'), pg_current_xact_id()
    FROM (SELECT OLD.owner AS u UNION SELECT p.user_name FROM fq.participants p
          WHERE p.owner = OLD.owner AND p.zone = OLD.name AND p.acceptance = 2) people
    ON CONFLICT (user_name, owner, zone) DO UPDATE SET reason = EXCLUDED.reason, change_seq = EXCLUDED.change_seq, txid = EXCLUDED.txid;
  RETURN OLD;
END $$;
CREATE OR REPLACE FUNCTION fq.record_lost_access() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF OLD.acceptance = 2 AND OLD.user_name <> OLD.owner
     AND EXISTS (SELECT 1 FROM fq.zones z WHERE z.owner = OLD.owner AND z.name = OLD.zone) THEN
    INSERT INTO fq.zone_deletions VALUES (OLD.user_name, OLD.owner, OLD.zone, 'deleted', nextval('fq.changes'), pg_current_xact_id())
      ON CONFLICT (user_name, owner, zone) DO UPDATE SET reason = EXCLUDED.reason, change_seq = EXCLUDED.change_seq, txid = EXCLUDED.txid;
    PERFORM fq.signal(OLD.user_name, 'shared');
  END IF;
  RETURN OLD;
END $$;
CREATE OR REPLACE FUNCTION fq.count_zone_deletions() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  charges jsonb;
BEGIN
  IF TG_OP = 'INSERT' THEN
    SELECT jsonb_object_agg(user_name, bytes) INTO charges FROM (SELECT user_name, sum(fq.row_cost(user_name, owner, zone, reason)) AS bytes
      FROM added GROUP BY 1) c;
  ELSIF TG_OP = 'DELETE' THEN
    SELECT jsonb_object_agg(user_name, bytes) INTO charges FROM (SELECT user_name, -sum(fq.row_cost(user_name, owner, zone, reason)) AS bytes
      FROM removed GROUP BY 1) c;
  ELSE
    SELECT jsonb_object_agg(user_name, bytes) INTO charges FROM (SELECT user_name, sum(bytes) AS bytes FROM (
      SELECT user_name, fq.row_cost(user_name, owner, zone, reason) AS bytes FROM added
      UNION ALL SELECT user_name, -fq.row_cost(user_name, owner, zone, reason) FROM removed) x GROUP BY 1) c;
  END IF;
  PERFORM fq.charge_each(charges, false);
  RETURN NULL;
END $$;
CREATE TRIGGER count_changed AFTER UPDATE ON fq.zone_deletions REFERENCING OLD TABLE AS removed NEW TABLE AS added
  FOR EACH STATEMENT EXECUTE FUNCTION fq.count_zone_deletions();
CREATE TRIGGER count_removed AFTER DELETE ON fq.zone_deletions REFERENCING OLD TABLE AS removed
  FOR EACH STATEMENT EXECUTE FUNCTION fq.count_zone_deletions();

-- Files. A grant of a file that a record names now proves nothing the record does not.
DELETE FROM fq.asset_grants g WHERE EXISTS (SELECT 1 FROM fq.asset_refs r WHERE r.hash = g.hash);
DELETE FROM fq.assets a WHERE NOT EXISTS (SELECT 1 FROM fq.asset_refs r WHERE r.hash = a.hash)
  AND NOT EXISTS (SELECT 1 FROM fq.asset_grants g WHERE g.hash = a.hash);
DROP TRIGGER count_added ON fq.assets;
DROP TRIGGER count_removed ON fq.assets;
-- What keeps a file carries its size, so that letting go of it gives back what it cost.
ALTER TABLE fq.asset_grants ADD COLUMN size bigint NOT NULL DEFAULT 0;
ALTER TABLE fq.asset_refs ADD COLUMN size bigint NOT NULL DEFAULT 0;
UPDATE fq.asset_grants g SET size = a.size FROM fq.assets a WHERE a.hash = g.hash;
UPDATE fq.asset_refs r SET size = a.size FROM fq.assets a WHERE a.hash = r.hash;
CREATE FUNCTION fq.size_keeper() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  NEW.size := coalesce((SELECT a.size FROM fq.assets a WHERE a.hash = NEW.hash), 0);
  RETURN NEW;
END $$;
CREATE TRIGGER size BEFORE INSERT ON fq.asset_grants FOR EACH ROW EXECUTE FUNCTION fq.size_keeper();
CREATE TRIGGER size BEFORE INSERT ON fq.asset_refs FOR EACH ROW EXECUTE FUNCTION fq.size_keeper();

-- A file sent in parts, kept in a large object of the server's until it is whole.
CREATE TABLE fq.asset_uploads (
  user_name text NOT NULL, hash text NOT NULL CHECK (hash ~ '^[0-9a-f]{64}$'), size bigint NOT NULL CHECK (size > 0),
  received bigint NOT NULL DEFAULT 0, data oid NOT NULL, PRIMARY KEY (user_name, hash));
ALTER TABLE fq.asset_uploads ENABLE ROW LEVEL SECURITY;
CREATE FUNCTION fq.drop_upload() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  PERFORM lo_unlink(OLD.data);
  RETURN OLD;
END $$;
CREATE TRIGGER drop_data AFTER DELETE ON fq.asset_uploads FOR EACH ROW EXECUTE FUNCTION fq.drop_upload();

-- Files nothing may keep any more, to be looked at again: another transaction was naming them.
CREATE TABLE fq.asset_sweep (hash text NOT NULL);

-- Whatever keeps a file pays its bytes, beside what its row costs (fq.count_rows): for a record
-- that names it, the record's payer; for one sent, its sender.
CREATE FUNCTION fq.count_kept_bytes() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  sign int := CASE TG_OP WHEN 'INSERT' THEN 1 ELSE -1 END;
  charges jsonb;
BEGIN
  IF TG_TABLE_NAME = 'asset_refs' THEN
    SELECT jsonb_object_agg(payer, bytes) FILTER (WHERE payer IS NOT NULL) INTO charges FROM (SELECT CASE WHEN owner = '_' THEN fq.public_payer(name) ELSE owner END AS payer,
      sign * sum(size) AS bytes FROM changed GROUP BY 1) c;
  ELSE
    -- A file being sent costs what its sender said it would be, and its row.
    SELECT jsonb_object_agg(user_name, bytes) INTO charges FROM (SELECT user_name,
      sign * sum(size + CASE WHEN TG_TABLE_NAME = 'asset_uploads' THEN fq.row_cost(hash, user_name) ELSE 0 END) AS bytes FROM changed GROUP BY 1) c;
  END IF;
  PERFORM fq.charge_each(charges, true);
  RETURN NULL;
END $$;
CREATE TRIGGER count_kept_added AFTER INSERT ON fq.asset_refs REFERENCING NEW TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION fq.count_kept_bytes();
CREATE TRIGGER count_kept_removed AFTER DELETE ON fq.asset_refs REFERENCING OLD TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION fq.count_kept_bytes();
CREATE TRIGGER count_kept_added AFTER INSERT ON fq.asset_grants REFERENCING NEW TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION fq.count_kept_bytes();
CREATE TRIGGER count_kept_removed AFTER DELETE ON fq.asset_grants REFERENCING OLD TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION fq.count_kept_bytes();
CREATE TRIGGER count_kept_added AFTER INSERT ON fq.asset_uploads REFERENCING NEW TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION fq.count_kept_bytes();
CREATE TRIGGER count_kept_removed AFTER DELETE ON fq.asset_uploads REFERENCING OLD TABLE AS changed FOR EACH STATEMENT EXECUTE FUNCTION fq.count_kept_bytes();

-- Removes the files among these that nothing keeps: no record names them, nobody holds one sent
-- and not yet named. A file another transaction is naming at this moment is left to it, as
-- nobody waits here, and remembered to be looked at again by the next release.
CREATE FUNCTION fq.sweep_assets(p_hashes text[]) RETURNS void LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  h text;
BEGIN
  BEGIN
    DELETE FROM fq.assets a WHERE a.hash IN (SELECT x.hash FROM fq.assets x WHERE x.hash = ANY (p_hashes)
      AND NOT EXISTS (SELECT 1 FROM fq.asset_refs r WHERE r.hash = x.hash)
      AND NOT EXISTS (SELECT 1 FROM fq.asset_grants g WHERE g.hash = x.hash) FOR UPDATE SKIP LOCKED);
  EXCEPTION WHEN foreign_key_violation THEN
    -- One was named since the statement began: each alone, so that the others still go.
    FOREACH h IN ARRAY p_hashes LOOP
      BEGIN
        DELETE FROM fq.assets a WHERE a.hash IN (SELECT x.hash FROM fq.assets x WHERE x.hash = h
          AND NOT EXISTS (SELECT 1 FROM fq.asset_refs r WHERE r.hash = x.hash)
          AND NOT EXISTS (SELECT 1 FROM fq.asset_grants g WHERE g.hash = x.hash) FOR UPDATE SKIP LOCKED);
      EXCEPTION WHEN foreign_key_violation THEN
        NULL;
      END;
    END LOOP;
  END;
  INSERT INTO fq.asset_sweep SELECT x.hash FROM fq.assets x WHERE x.hash = ANY (p_hashes)
    AND NOT EXISTS (SELECT 1 FROM fq.asset_refs r WHERE r.hash = x.hash)
    AND NOT EXISTS (SELECT 1 FROM fq.asset_grants g WHERE g.hash = x.hash);
END $$;
CREATE FUNCTION fq.sweep_released() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  PERFORM fq.sweep_assets(array(SELECT DISTINCT hash FROM removed));
  RETURN NULL;
END $$;
CREATE TRIGGER sweep AFTER DELETE ON fq.asset_refs REFERENCING OLD TABLE AS removed FOR EACH STATEMENT EXECUTE FUNCTION fq.sweep_released();
CREATE TRIGGER sweep AFTER DELETE ON fq.asset_grants REFERENCING OLD TABLE AS removed FOR EACH STATEMENT EXECUTE FUNCTION fq.sweep_released();
-- Once a record names the file, its sender's grant has done its work, and the record keeps it.
CREATE FUNCTION fq.drop_sent_grant() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF EXISTS (SELECT 1 FROM fq.asset_grants g WHERE g.hash = NEW.hash AND g.user_name = fq.me()) THEN
    DELETE FROM fq.asset_grants g WHERE g.hash = NEW.hash AND g.user_name = fq.me();
  END IF;
  RETURN NULL;
END $$;
CREATE TRIGGER drop_grant AFTER INSERT ON fq.asset_refs FOR EACH ROW EXECUTE FUNCTION fq.drop_sent_grant();

-- Naming a file in a record takes having sent its bytes, or keeping it already: a record of the
-- caller's zones, or a public record of theirs, names it.
CREATE OR REPLACE FUNCTION fq.may_use_asset(p_hash text) RETURNS boolean LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
  SELECT EXISTS (SELECT 1 FROM fq.asset_grants g WHERE g.hash = p_hash AND g.user_name = fq.me())
      OR EXISTS (SELECT 1 FROM fq.asset_refs r WHERE r.hash = p_hash AND r.owner = fq.me())
      OR EXISTS (SELECT 1 FROM fq.asset_refs r JOIN fq.public_names n ON n.name = r.name
        WHERE r.hash = p_hash AND r.owner = '_' AND n.creator = fq.me())
$$;

-- A file in one call, of at most one part's size; its sender keeps it, and pays for it, until a
-- record names it.
CREATE OR REPLACE FUNCTION fq.put_asset(p_hash text, p_data bytea) RETURNS void LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF NOT fq.is_user() THEN RAISE EXCEPTION 'not a library user' USING ERRCODE = '42501'; END IF;
  IF octet_length(p_data) > (SELECT value::bigint FROM fq.meta WHERE key = 'assetPartBytes') THEN
    RAISE EXCEPTION 'a file larger than one part is sent in parts' USING ERRCODE = 'FQ027';
  END IF;
  IF encode(sha256(p_data), 'hex') <> p_hash THEN
    RAISE EXCEPTION 'the bytes do not match their hash' USING ERRCODE = 'FQ012';
  END IF;
  IF NOT EXISTS (SELECT 1 FROM fq.assets WHERE hash = p_hash) THEN
    INSERT INTO fq.assets VALUES (p_hash, fq.me(), octet_length(p_data), p_data) ON CONFLICT DO NOTHING;
  END IF;
  INSERT INTO fq.asset_grants (hash, user_name) VALUES (p_hash, fq.me()) ON CONFLICT DO NOTHING;
END $$;
-- A file in parts: its size first (paid for from then on), each part in turn from the start, then
-- the end, which checks the whole against its hash. Beginning again drops what was sent.
CREATE FUNCTION fq.begin_asset(p_hash text, p_size bigint) RETURNS void LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF NOT fq.is_user() THEN RAISE EXCEPTION 'not a library user' USING ERRCODE = '42501'; END IF;
  IF p_size < 1 OR p_size > (SELECT value::bigint FROM fq.meta WHERE key = 'assetBytes') THEN
    RAISE EXCEPTION 'a file larger than the library takes' USING ERRCODE = 'FQ027';
  END IF;
  DELETE FROM fq.asset_uploads WHERE user_name = fq.me() AND hash = p_hash;
  INSERT INTO fq.asset_uploads (user_name, hash, size, data) VALUES (fq.me(), p_hash, p_size, lo_from_bytea(0, ''::bytea));
END $$;
CREATE FUNCTION fq.put_asset_part(p_hash text, p_offset bigint, p_data bytea) RETURNS void LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  target oid;
BEGIN
  IF octet_length(p_data) > (SELECT value::bigint FROM fq.meta WHERE key = 'assetPartBytes') THEN
    RAISE EXCEPTION 'a part larger than the library takes' USING ERRCODE = 'FQ027';
  END IF;
  UPDATE fq.asset_uploads SET received = received + octet_length(p_data)
    WHERE user_name = fq.me() AND hash = p_hash AND received = p_offset AND received + octet_length(p_data) <= size
    RETURNING data INTO target;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'a part that does not follow the ones sent' USING ERRCODE = 'FQ012';
  END IF;
  PERFORM lo_put(target, p_offset, p_data);
END $$;
CREATE FUNCTION fq.finish_asset(p_hash text) RETURNS void LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  sent fq.asset_uploads;
  stored boolean := false;
  whole text; -- the hash of what was sent
BEGIN
  SELECT * INTO sent FROM fq.asset_uploads WHERE user_name = fq.me() AND hash = p_hash;
  IF NOT FOUND OR sent.received <> sent.size THEN
    RAISE EXCEPTION 'a file not sent whole' USING ERRCODE = 'FQ012';
  END IF;
  -- Putting a file together takes its size twice in the server's memory (the bytes, and the row
  -- they go into), never held in a variable: one file of each user at a time.
  PERFORM pg_advisory_xact_lock(1, hashtext(fq.me()));
  IF NOT EXISTS (SELECT 1 FROM fq.assets WHERE hash = p_hash) THEN
    INSERT INTO fq.assets (hash, owner, size, data) SELECT p_hash, fq.me(), sent.size, lo_get(sent.data) ON CONFLICT DO NOTHING;
    stored := FOUND;
  END IF;
  IF stored THEN
    whole := (SELECT encode(sha256(a.data), 'hex') FROM fq.assets a WHERE a.hash = p_hash);
  ELSE
    whole := encode(sha256(lo_get(sent.data)), 'hex');
  END IF;
  IF whole <> p_hash THEN
    RAISE EXCEPTION 'the bytes do not match their hash' USING ERRCODE = 'FQ012';
  END IF;
  DELETE FROM fq.asset_uploads WHERE user_name = fq.me() AND hash = p_hash;
  INSERT INTO fq.asset_grants (hash, user_name) VALUES (p_hash, fq.me()) ON CONFLICT DO NOTHING;
END $$;
-- Lets go of the caller's files among these that were sent and not named (or not sent whole),
-- and removes the files nothing keeps any more; answers the files of these the server no longer
-- holds.
CREATE OR REPLACE FUNCTION fq.release_assets(p_hashes text[]) RETURNS SETOF text LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  again text[];
BEGIN
  IF fq.is_user() THEN
    DELETE FROM fq.asset_uploads WHERE user_name = fq.me() AND hash = ANY (p_hashes);
    DELETE FROM fq.asset_grants WHERE user_name = fq.me() AND hash = ANY (p_hashes);
  END IF;
  WITH taken AS (DELETE FROM fq.asset_sweep s WHERE s.ctid IN (SELECT ctid FROM fq.asset_sweep LIMIT 100 FOR UPDATE SKIP LOCKED)
    RETURNING s.hash)
  SELECT array(SELECT DISTINCT hash FROM taken) INTO again;
  PERFORM fq.sweep_assets(p_hashes || again);
  RETURN QUERY SELECT DISTINCT h FROM unnest(p_hashes) h WHERE NOT EXISTS (SELECT 1 FROM fq.assets a WHERE a.hash = h);
END $$;

-- Everyone's count again, from what they keep now.
DELETE FROM fq.usage;
INSERT INTO fq.usage (user_name, actor, bytes)
SELECT payer, payer, sum(bytes)::bigint FROM (
    SELECT user_name AS payer, fq.row_cost(hash, user_name) + size AS bytes FROM fq.asset_grants
    UNION ALL SELECT fq.record_payer(owner, created_by, modified_by), fq.record_cost(name, type, fields) FROM fq.records
    UNION ALL SELECT owner, fq.row_cost(name, type) FROM fq.tombstones
    UNION ALL SELECT owner, fq.row_cost(name) FROM fq.zones
    UNION ALL SELECT owner, fq.row_cost(zone, token) FROM fq.shares
    UNION ALL SELECT owner, fq.row_cost(zone, user_name) FROM fq.participants
    UNION ALL SELECT user_name, fq.row_cost(user_name, owner, zone, reason) FROM fq.zone_deletions
    UNION ALL SELECT fq.public_payer(name), fq.row_cost(name, key, target) FROM fq.public_references
    UNION ALL SELECT CASE WHEN owner = '_' THEN fq.public_payer(name) ELSE owner END, fq.row_cost(name, hash) + size FROM fq.asset_refs
    UNION ALL SELECT creator, fq.row_cost(name, creator) FROM fq.public_names
    UNION ALL SELECT record_name, fq.text_bytes(name_prefix, given_name, middle_name, family_name, name_suffix, nickname) FROM fq.users) x
WHERE payer IN (SELECT record_name FROM fq.users WHERE record_name <> '_')
GROUP BY payer;

REVOKE ALL ON ALL FUNCTIONS IN SCHEMA fq FROM PUBLIC;
GRANT EXECUTE ON FUNCTION fq.declare_not_listening(), fq.begin_asset(text, bigint), fq.put_asset_part(text, bigint, bytea),
  fq.finish_asset(text) TO fenquill_users;
UPDATE fq.meta SET value = '11' WHERE key = 'schemaVersion';
)SQL";

} // namespace

// Gives the SQL that takes a database from the version before this one to this version, so a
// library at version 8 reaches 11 by running steps 9, 10 and 11 in that order. A step builds on
// the objects the earlier ones left: step 9 drops an index that step 1 made, and step 11 drops
// triggers that step 7 put on fq.assets. Each script also writes its own number to fq.meta. The
// text is a string literal that lives as long as the program, so the caller frees nothing.
const char *schemaStep(int version)
{
    // The position in this list is the version less one, so the order is what ties a script to its
    // number, and a new version goes at the end. Most scripts create tables, columns or functions
    // with plain CREATE or ADD COLUMN, which fail when the object exists, so a step cannot simply
    // be run again on a database that has it. An edit to an earlier script therefore reaches only
    // databases that have not yet run it; a change for existing libraries needs a step of its own.
    // The scripts hold no transaction commands, so making a step all or nothing is up to whoever
    // runs it.
    static const char *const steps[] = { schemaVersion1, schemaVersion2, schemaVersion3, schemaVersion4, schemaVersion5, schemaVersion6,
        schemaVersion7, schemaVersion8, schemaVersion9, schemaVersion10,
        schemaVersion11 };
    // Ties the list to the constant in the header at compile time: raising schemaVersion to 12
    // without adding a twelfth script, or adding a script without raising it, stops the build.
    // Without this, the range test below could let 12 through and read past the end of the array.
    // Only the count is compared; two scripts listed in the wrong order, or a script that writes
    // the wrong number to fq.meta, would still compile.
    static_assert(std::size(steps) == schemaVersion);
    // Versions count from 1 and the array from 0: version 1 reads steps[0] and version 11 reads
    // steps[10]. The range is tested before the array is read, so 0 (the number Status gives for a
    // database without the schema), a negative number or 12 answers a null pointer. A caller must
    // check for null before treating the result as text.
    return version >= 1 && version <= schemaVersion ? steps[version - 1] : nullptr;
}

} // namespace fq::postgrescloud
