-- Demo company data for an ERP database made from erp.sql.
--
--   psql -v kalvora_url=http://127.0.0.1:8765/ -v kalvora_token=secret -f demo.sql
--
-- User "demo" with password "demo123" (stored as SHA-256 hex, as the demo
-- company's directory row says), the wkalvora application with the user's
-- access, the company record, articles and partners.
--
-- Articles: "Demo ..." products with cod_art SKU-0001 .. SKU-0040. Each has
-- the EAN-13 594000000NNNC (NNN = the article's number, C = check digit): in
-- cod_ean for SKU-0001 .. SKU-0030, in cod_bare for SKU-0031 .. SKU-0040.
-- Orders whose products carry other SKUs and EANs fail to import.
-- "Transport" (cod_art TRANSPORT) takes the orders' delivery price.

\if :{?kalvora_url}
\else
\set kalvora_url ''
\endif
\if :{?kalvora_token}
\else
\set kalvora_token ''
\endif

BEGIN;

INSERT INTO emitent (emitent, emitent_corectat, este_emitent, este_operator, operator_parola,
                     eu_punct_lucru, moneda_implicita, gestiune_implicita, telefon, email, rol)
VALUES ('demo', 'Operator Demo', true, true,
        encode(sha256(convert_to('demo123', 'UTF8')), 'hex'),
        'Sediu', 'RON', 'Magazin', '0700000000', 'demo@example.com', 'operator');

INSERT INTO aplicatie_mob (aplicatie_mob, activ, obs)
VALUES ('wkalvora', true, 'Import comenzi clienti din Kalvora');

INSERT INTO aplicatie_mob_emitent (aplicatie_mob, emitent, rol)
VALUES ('wkalvora', 'demo', 'operator');

INSERT INTO eu (denumire, cod_fiscal, atribut_fiscal, nr_reg_com, data_inregistrare, capital_social,
                cod_caen, adresa, localitate, judet, cod_postal, telefon, email, web,
                banca, iban, administrator, punct_lucru_implicit, jas_ip, jas_ip_ext)
VALUES ('Demo Comert SRL', '12345674', 'RO', 'J40/1234/2010', '2010-03-15', 200,
        '4791', 'Str. Exemplu nr. 1', 'Bucuresti', 'Bucuresti', '010101', '0210000000',
        'office@example.com', 'www.example.com', 'Banca Demo', 'RO49AAAA1B31007593840000',
        'Ion Popescu', 'Sediu', '127.0.0.1:8080', 'demo.example.com:8443');

INSERT INTO config_kalvora (base_url, token) VALUES (:'kalvora_url', :'kalvora_token');

-- EAN-13 with its check digit, for the demo catalogue.
CREATE FUNCTION pg_temp.ean13(pcorp text) RETURNS text LANGUAGE sql IMMUTABLE
RETURN pcorp || ((10 - (SELECT sum(substr(pcorp, i, 1)::int * CASE WHEN i % 2 = 0 THEN 3 ELSE 1 END)
                         FROM generate_series(1, 12) i) % 10) % 10)::text;

INSERT INTO articol (articol, um, cod_ean, cod_bare, cod_art, da_nu_stocabil, cod_nc, discontinued)
SELECT format('Demo %s', n.nume),
       n.um,
       CASE WHEN n.nr <= 30 THEN pg_temp.ean13('594000000' || lpad(n.nr::text, 3, '0')) END,
       CASE WHEN n.nr > 30 THEN pg_temp.ean13('594000000' || lpad(n.nr::text, 3, '0')) END,
       format('SKU-%s', lpad(n.nr::text, 4, '0')),
       true,
       n.cod_nc,
       false
  FROM (VALUES
        (1, 'Cana ceramica alba 300 ml', 'buc', '69120000'),
        (2, 'Cana ceramica neagra 300 ml', 'buc', '69120000'),
        (3, 'Farfurie intinsa 26 cm', 'buc', '69120000'),
        (4, 'Farfurie adanca 22 cm', 'buc', '69120000'),
        (5, 'Pahar sticla 250 ml', 'buc', '70133799'),
        (6, 'Set 6 pahare vin', 'set', '70132800'),
        (7, 'Tigaie antiaderenta 24 cm', 'buc', '73239300'),
        (8, 'Tigaie antiaderenta 28 cm', 'buc', '73239300'),
        (9, 'Oala inox 3 l', 'buc', '73239300'),
        (10, 'Oala inox 5 l', 'buc', '73239300'),
        (11, 'Cutit bucatar 20 cm', 'buc', '82119200'),
        (12, 'Set cutite 5 piese', 'set', '82111000'),
        (13, 'Tocator lemn 40 cm', 'buc', '44190000'),
        (14, 'Lingura lemn', 'buc', '44190000'),
        (15, 'Prosop bucatarie bumbac', 'buc', '63029100'),
        (16, 'Prosop baie 70x140', 'buc', '63026000'),
        (17, 'Lenjerie pat dublu', 'set', '63022100'),
        (18, 'Perna 50x70', 'buc', '94049000'),
        (19, 'Pilota 200x220', 'buc', '94049000'),
        (20, 'Husa canapea', 'buc', '63049200'),
        (21, 'Lumanare parfumata', 'buc', '34060000'),
        (22, 'Vaza sticla 30 cm', 'buc', '70139900'),
        (23, 'Rama foto 13x18', 'buc', '44140000'),
        (24, 'Ceas perete', 'buc', '91052100'),
        (25, 'Cos rufe', 'buc', '46021900'),
        (26, 'Organizator sertar', 'buc', '39249000'),
        (27, 'Cutie depozitare 20 l', 'buc', '39241000'),
        (28, 'Galeata 10 l', 'buc', '39249000'),
        (29, 'Mop cu galeata', 'set', '96039099'),
        (30, 'Perie vase', 'buc', '96039099'),
        (31, 'Detergent vase 1 l', 'l', '34022090'),
        (32, 'Detergent rufe 3 kg', 'kg', '34022090'),
        (33, 'Balsam rufe 2 l', 'l', '38099100'),
        (34, 'Saci menajeri 35 l', 'rola', '39232100'),
        (35, 'Folie alimentara 30 m', 'rola', '39201000'),
        (36, 'Hartie copt 10 m', 'rola', '48239085'),
        (37, 'Bec LED E27 10 W', 'buc', '85395000'),
        (38, 'Prelungitor 3 prize', 'buc', '85444290'),
        (39, 'Baterii AA 4 buc', 'set', '85061018'),
        (40, 'Lanterna LED', 'buc', '85131000')
       ) AS n (nr, nume, um, cod_nc);

INSERT INTO articol (articol, um, cod_art, da_nu_stocabil, cod_cpv, discontinued)
VALUES ('Transport', 'serv', 'TRANSPORT', false, '60100000', false);

-- Articles the shop sells under codes the article list does not carry: the demo orders that name
-- SKU-9001..9003 fail until an operator maps each code to its article (the import screen's
-- "Asociaza articole pentru coduri necunoscute...").
INSERT INTO articol (articol, um, da_nu_stocabil, discontinued)
VALUES ('Demo Voucher cadou 100 lei', 'buc', false, false),
       ('Demo Ambalaj cadou', 'buc', true, false),
       ('Demo Set pensule pictura', 'buc', true, false);

-- A few existing customers, so that some demo orders find their partner.
INSERT INTO partener (partener, cod_fiscal, persoana_fizica, email, telefon, adresa, localitate, judet, cod_postal, tara)
VALUES ('Alfa Distributie SRL', 'RO16896210', false, 'comenzi@alfa.example.com', '0211111111',
        'Bd. Unirii 10', 'Bucuresti', 'Bucuresti', '030833', 'RO'),
       ('Beta Home SRL', '31245556', false, 'office@beta.example.com', '0264222222',
        'Str. Memorandumului 5', 'Cluj-Napoca', 'Cluj', '400114', 'RO'),
       ('Maria Ionescu', NULL, true, 'maria.ionescu@example.com', '0722333444',
        'Str. Lalelelor 3', 'Iasi', 'Iasi', '700259', 'RO');

COMMIT;
