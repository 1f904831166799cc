# The PostgreSQL variants of the tests, in the normal build only: the same test programs run
# a second time with OM_STORE naming a throwaway PostgreSQL cluster (scripts/pg_cluster.sh),
# which the fixture "postgresql" starts before the first of them and stops after the last.
# Each test's data directory names its own site (schemas) in the cluster's one database.
if(NOT OM_SANITIZE)
  set(OM_PG_CLUSTER ${CMAKE_BINARY_DIR}/pg-cluster)
  string(REPLACE "/" "%2F" om_pg_socket "${OM_PG_CLUSTER}/run")
  set(OM_PG_URL "postgresql://om@${om_pg_socket}/omtest")
  add_test(NAME postgresql_cluster_start COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/pg_cluster.sh start ${OM_PG_CLUSTER})
  add_test(NAME postgresql_cluster_stop COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/pg_cluster.sh stop ${OM_PG_CLUSTER})
  set_tests_properties(postgresql_cluster_start PROPERTIES FIXTURES_SETUP postgresql LABELS postgresql)
  set_tests_properties(postgresql_cluster_stop PROPERTIES FIXTURES_CLEANUP postgresql LABELS postgresql)
endif()

# om_postgres_variant(TARGET): TARGET's cases once more on PostgreSQL, named "pg.CASE" and
# labelled "postgresql". Called where TARGET is made (CMake adds a target's discovery there).
function(om_postgres_variant target)
  if(OM_SANITIZE)
    return()
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_PREFIX "pg."
    PROPERTIES LABELS postgresql ENVIRONMENT "OM_STORE=${OM_PG_URL}" FIXTURES_REQUIRED postgresql)
endfunction()
