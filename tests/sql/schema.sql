-- The ERP database answers the program's SQL texts with the columns and
-- types the program declares. Parameters stand as typed nulls.

CREATE TEMP VIEW q_lista AS
select id_doc, data_confirmare_cmd_c, err_la_import, data_log, data_creare, kyv_data_doc, kyv_tip_doc, kyv_nr_doc, kyv_partener, id_doc_extern, sursa_cmd from view_log_kalvora where cast(data_confirmare_cmd_c as date) between NULL::date and current_date order by id_doc desc ;
CREATE TEMP VIEW q_rand AS
select id_doc, cmd_c_json, err_la_import from log_kalvora where id_doc = NULL::bigint ;
CREATE TEMP VIEW q_pozitii AS
select * from ( select cast(cmd_c_json::json->>'order_id' as bigint) as order_id, json_array_elements(cmd_c_json::json->'products')::json->>'name' as name, cast(json_array_elements(cmd_c_json::json->'products')::json->>'quantity' as double precision) as quantity, cast(json_array_elements(cmd_c_json::json->'products')::json->>'price_brutto' as double precision) as price_brutto, cast(json_array_elements(cmd_c_json::json->'products')::json->>'tax_rate' as double precision) as tax_rate, json_array_elements(cmd_c_json::json->'products')::json->>'ean' as ean, json_array_elements(cmd_c_json::json->'products')::json->>'sku' as sku, cast(nullif(cmd_c_json::json->>'delivery_price', '') as double precision) as delivery_price, cmd_c_json::json->>'currency' as currency from log_kalvora ) as a where a.order_id = NULL::bigint ;
CREATE TEMP VIEW q_doc_poz AS
select data_doc, tip_doc, nr_doc, scv, articol from doc_poz where data_doc = NULL::date and tip_doc = NULL::text and nr_doc = NULL::text order by scv ;
CREATE TEMP VIEW q_articol AS
select articol, um, cod_bare, cod_ean, cod_art, da_nu_stocabil, cod_cpv, cod_nc, discontinued from articol order by articol ;
CREATE TEMP VIEW q_max AS
select max(data_confirmare_cmd_c) as data_confirmare_cmd_c_max from log_kalvora ;
CREATE TEMP VIEW q_config AS
select * from config_kalvora ;
CREATE TEMP VIEW q_aplicatie AS
select * from aplicatie_mob where lower(aplicatie_mob) = lower(NULL::text) and activ ;
CREATE TEMP VIEW q_aplicatie_emitent AS
select * from aplicatie_mob_emitent where emitent = NULL::text and lower(aplicatie_mob) = lower(NULL::text) ;
CREATE TEMP VIEW q_emitent AS
select * from emitent where emitent = NULL::text and operator_parola = NULL::text ;
CREATE TEMP VIEW q_eu AS
select * from eu ;
CREATE TEMP VIEW q_log_ins AS
SELECT o_kalvora_log_ins(NULL::text) ;
CREATE TEMP VIEW q_import AS
SELECT * FROM o_kalvora_doc_cmd_c_ins(NULL::bigint, NULL::text) ;

DO $$
DECLARE
    c record;
BEGIN
    FOR c IN SELECT * FROM (VALUES
        ('q_lista', 'id_doc bigint, data_confirmare_cmd_c timestamp without time zone, err_la_import text, '
                    'data_log timestamp without time zone, data_creare date, kyv_data_doc date, '
                    'kyv_tip_doc character varying(7), kyv_nr_doc character varying(15), '
                    'kyv_partener character varying(100), id_doc_extern text, sursa_cmd text'),
        ('view_log_kalvora', 'id_doc bigint, data_confirmare_cmd_c timestamp without time zone, err_la_import text, '
                    'data_log timestamp without time zone, data_creare date, kyv_data_doc date, '
                    'kyv_tip_doc character varying(7), kyv_nr_doc character varying(15), '
                    'kyv_partener character varying(100), id_doc_extern text, sursa_cmd text, '
                    'versiune integer, anulata boolean, versiune_importata integer, '
                    'modificare_dupa_import character varying(30)'),
        ('q_rand', 'id_doc bigint, cmd_c_json text, err_la_import text'),
        ('q_pozitii', 'order_id bigint, name text, quantity double precision, price_brutto double precision, '
                      'tax_rate double precision, ean text, sku text, delivery_price double precision, currency text'),
        ('q_doc_poz', 'data_doc date, tip_doc character varying(7), nr_doc character varying(15), scv integer, '
                      'articol character varying(200)'),
        ('q_articol', 'articol character varying(200), um character varying(5), cod_bare character varying(20), '
                      'cod_ean character varying(20), cod_art character varying(20), da_nu_stocabil boolean, '
                      'cod_cpv character varying(20), cod_nc character varying(23), discontinued boolean'),
        ('q_max', 'data_confirmare_cmd_c_max timestamp without time zone'),
        ('q_config', 'base_url text, token text, alerta_preluare_minute integer, reverificare_zile integer, '
                     'reverificare_interval_minute integer'),
        ('q_aplicatie', 'aplicatie_mob character varying(100), activ boolean, obs text'),
        ('q_aplicatie_emitent', 'aplicatie_mob character varying(100), emitent character varying(100), rol text'),
        ('q_log_ins', 'o_kalvora_log_ins integer')
    ) AS t (rel, coloane) LOOP
        ASSERT pg_temp.coloane(c.rel::regclass) = c.coloane,
               format('%s: %s', c.rel, pg_temp.coloane(c.rel::regclass));
    END LOOP;

    -- The whole rows of the login queries hold at least the columns read.
    FOR c IN SELECT * FROM (VALUES
        ('q_emitent', 'emitent character varying(100)'),
        ('q_emitent', 'operator_parola character varying(256)'),
        ('q_emitent', 'eu_punct_lucru character varying(50)'),
        ('q_emitent', 'este_operator boolean'),
        ('q_emitent', 'discontinued boolean'),
        ('q_eu', 'jas_ip text'),
        ('q_eu', 'jas_ip_ext text'),
        ('q_import', 'kyv_nr_doc character varying')
    ) AS t (rel, coloana) LOOP
        ASSERT (', ' || pg_temp.coloane(c.rel::regclass) || ',') LIKE '%, ' || c.coloana || ',%',
               format('%s lacks %s: %s', c.rel, c.coloana, pg_temp.coloane(c.rel::regclass));
    END LOOP;

    -- Columns the program declares required are required in the tables.
    FOR c IN SELECT * FROM (VALUES
        ('log_kalvora', 'id_doc'), ('log_kalvora', 'data_confirmare_cmd_c'), ('log_kalvora', 'data_log'),
        ('doc_poz', 'data_doc'), ('doc_poz', 'tip_doc'), ('doc_poz', 'nr_doc'), ('doc_poz', 'scv'), ('doc_poz', 'articol'),
        ('articol', 'articol'), ('articol', 'um'), ('articol', 'da_nu_stocabil'), ('articol', 'discontinued')
    ) AS t (tab, col) LOOP
        ASSERT (SELECT attnotnull FROM pg_attribute WHERE attrelid = c.tab::regclass AND attname = c.col),
               format('%s.%s may be null', c.tab, c.col);
    END LOOP;
END;
$$;
