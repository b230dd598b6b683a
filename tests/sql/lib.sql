-- Helpers for the SQL tests, loaded before every test file (session-local).

SET client_min_messages = warning;

-- The message of the error that running pstmt raises, or null when it runs
-- through. A failing statement leaves nothing behind (its subtransaction is
-- rolled back), like a statement the program sends in autocommit.
CREATE FUNCTION pg_temp.eroare(pstmt text) RETURNS text LANGUAGE plpgsql AS $$
BEGIN
    EXECUTE pstmt;
    RETURN NULL;
EXCEPTION WHEN OTHERS THEN
    RETURN SQLERRM;
END;
$$;

-- "name type, name type, ..." of a relation's columns, in order.
CREATE FUNCTION pg_temp.coloane(prel regclass) RETURNS text LANGUAGE sql AS $$
    SELECT string_agg(attname || ' ' || format_type(atttypid, atttypmod), ', ' ORDER BY attnum)
      FROM pg_attribute
     WHERE attrelid = prel AND attnum > 0 AND NOT attisdropped;
$$;

-- The text of a plan (EXPLAIN of pstmt).
CREATE FUNCTION pg_temp.plan(pstmt text) RETURNS text LANGUAGE plpgsql AS $$
DECLARE
    r record;
    t text := '';
BEGIN
    FOR r IN EXECUTE 'EXPLAIN ' || pstmt LOOP
        t := t || r."QUERY PLAN" || E'\n';
    END LOOP;
    RETURN t;
END;
$$;

-- One product of an order, as the order service sends it.
CREATE FUNCTION pg_temp.produs(psku text, pean text, pname text, pqty numeric DEFAULT 1,
                               pprice numeric DEFAULT 10, ptax numeric DEFAULT 19)
RETURNS jsonb LANGUAGE sql AS $$
    SELECT jsonb_build_object('name', pname, 'sku', psku, 'ean', pean, 'quantity', pqty,
                              'price_brutto', pprice, 'tax_rate', ptax);
$$;

-- One order: pid confirmed at pconf, created an hour before; pextra replaces
-- or adds top-level members (buyer, delivery_price, currency, ...).
CREATE FUNCTION pg_temp.comanda(pid bigint, pconf timestamptz, pproduse jsonb, pextra jsonb DEFAULT '{}')
RETURNS jsonb LANGUAGE sql AS $$
    SELECT jsonb_build_object(
               'order_id', pid,
               'external_id', 'EXT-' || pid,
               'source', 'shop',
               'date_created', floor(extract(epoch FROM pconf - interval '1 hour'))::bigint,
               'date_confirmed', floor(extract(epoch FROM pconf))::bigint,
               'currency', 'RON',
               'delivery_price', '',
               'buyer', jsonb_build_object('name', 'Client ' || pid, 'company', '', 'vat_id', '',
                                           'email', 'client' || pid || '@example.com', 'phone', '0700000000'),
               'delivery', jsonb_build_object('name', 'Client ' || pid, 'address', 'Str. Test ' || pid,
                                              'city', 'Brasov', 'postcode', '500001', 'country', 'RO'),
               'products', pproduse)
           || pextra;
$$;

-- A getOrders page holding the given orders.
CREATE FUNCTION pg_temp.pagina(VARIADIC pcomenzi jsonb[]) RETURNS text LANGUAGE sql AS $$
    SELECT jsonb_build_object('status', 'SUCCESS', 'orders', to_jsonb(pcomenzi))::text;
$$;
